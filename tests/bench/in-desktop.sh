#!/usr/bin/env bash
# Runs a benchmark that opens the desktop window the way the desktop suites run: a fresh HOME, an Xvfb
# display and a private D-Bus session (see tests/support/desktop.sh). Call it inside a private network
# namespace. Usage: in-desktop.sh tests/bench/NAME.mjs
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN TAVRIN_SERVICE_BIN
desktop_run 1800 node "$1"
