#!/usr/bin/env bash
# The desktop app end to end: the real host driven by WebKitWebDriver against a real local service,
# with a stand-in browser first on PATH.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-app"

# The app hands the sign-in address to xdg-open; the stand-in plays the user's browser.
export PATH=$PWD/tests/support/stand-in-browser:$PATH
export TAVRIN_STANDIN_DIR=$desktop_work/browser TAVRIN_STANDIN_EMAIL=desktop-user@example.com
desktop_run 600 node tests/desktop/app.mjs
