#!/usr/bin/env bash
# Desktop smoke test: the real host driven by WebKitWebDriver, with no service and no session.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
desktop_run 600 node tests/desktop/smoke.mjs
