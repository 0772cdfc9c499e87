#!/usr/bin/env bash
# Runs desktop-vs-browser.mjs the way the desktop suites run: a fresh HOME, an Xvfb display and a
# private D-Bus session (see tests/support/desktop.sh). Call it inside a private network namespace.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN TAVRIN_SERVICE_BIN
desktop_run 1200 node tests/bench/desktop-vs-browser.mjs
