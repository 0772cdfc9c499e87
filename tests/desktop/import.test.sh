#!/usr/bin/env bash
# History import in the desktop window: the real host driven by WebKitWebDriver against a real local
# service; the export is read in the web view's worker and sent through the host's HTTP facility.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-import"
desktop_run 600 node tests/desktop/import.mjs
