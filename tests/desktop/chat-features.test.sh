#!/usr/bin/env bash
# Stop, export and the Chat menu's shortcuts in the desktop window: the real host driven by
# WebKitWebDriver against a real local service. The save dialog is stood in for by a folder.
set -euo pipefail
source "$(dirname "$0")/../support/desktop.sh"
desktop_require TAVRIN_HOST_BIN
rm -rf "$TAVRIN_ARTIFACTS/desktop-chat-features"
export TAVRIN_TEST_SAVE_FOLDER=$desktop_work/saved
mkdir -p "$TAVRIN_TEST_SAVE_FOLDER"
desktop_run 600 node tests/desktop/chat-features.mjs
