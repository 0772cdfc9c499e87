#!/usr/bin/env bash
# A new user's first run in the desktop window: the real host driven by WebKitWebDriver against a real
# local service, with a stand-in browser first on PATH that approves connectors on the consent page.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-first-run"

export PATH=$PWD/tests/support/stand-in-browser:$PATH
export TAVRIN_STANDIN_DIR=$desktop_work/browser TAVRIN_STANDIN_HOLD=$desktop_work/browser-hold
desktop_run 600 node tests/desktop/first-run.mjs
