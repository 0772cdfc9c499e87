#!/usr/bin/env bash
# The always-on ingest in the desktop window: a sign-in installs the real watch agent beside the host,
# the agent sends a local session to a real local service, and the Settings row removes and reinstalls it.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-watch-agent"
# The app hands the sign-in address to xdg-open; the stand-in plays the user's browser.
export PATH=$PWD/tests/support/stand-in-browser:$PATH
export TAVRIN_STANDIN_DIR=$desktop_work/browser TAVRIN_STANDIN_EMAIL=agent-desktop@example.com
# Inherited by the agent the host runs: a short pass, so a new session file is sent within the test.
export TAVRIN_WATCH_INTERVAL_MS=200
unset TAVRIN_SESSIONS_DIR
desktop_run 300 node tests/desktop/watch-agent.mjs
