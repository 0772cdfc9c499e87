#!/usr/bin/env bash
# The desktop app with its service gone: a reply in progress and the start-up both name a lost
# connection, as browser mode does, and the app recovers once the service is back.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-connection-lost"
desktop_run 300 node tests/desktop/connection-lost.mjs
