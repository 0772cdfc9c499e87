#!/usr/bin/env bash
# Builds, notifications and feedback in the desktop window: the real host driven by WebKitWebDriver
# against a real local service, with the build's event stream read through the host's HTTP facility.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-work"
desktop_run 600 node tests/desktop/work.mjs
