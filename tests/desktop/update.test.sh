#!/usr/bin/env bash
# The signed self-update in the real desktop window: a newer build offered by a local release server,
# installed from the menu with progress and relaunched; a tampered one refused with nothing installed.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN TAVRIN_NEXT_VERSION_BIN
desktop_run 900 node tests/desktop/update.mjs
