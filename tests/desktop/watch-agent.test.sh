#!/usr/bin/env bash
# The always-on ingest in the desktop window: the Settings row installs the real watch agent beside the
# host, the agent sends a local session to a real local service, and the row removes it again.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-watch-agent"
# Inherited by the agent the host runs: a short pass, so a new session file is sent within the test.
export TAVRIN_WATCH_INTERVAL_MS=200
unset TAVRIN_SESSIONS_DIR
desktop_run 300 node tests/desktop/watch-agent.mjs
