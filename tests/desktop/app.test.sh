#!/usr/bin/env bash
# The desktop app end to end: the real host under Xvfb and a private D-Bus session, driven by
# WebKitWebDriver, against a real local service, with a stand-in browser first on PATH.
# Every process it starts lives in one process group, which is ended on exit, failure or timeout.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${TAVRIN_HOST_BIN:?TAVRIN_HOST_BIN must name the tavrin executable}"
: "${TAVRIN_SERVICE_BIN:?TAVRIN_SERVICE_BIN must name the tavrin-service executable}"
TAVRIN_ARTIFACTS=${TAVRIN_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$TAVRIN_ARTIFACTS"
rm -rf "$TAVRIN_ARTIFACTS/desktop-app"

work=$(mktemp -d)
group=""
cleanup() {
  if [[ -n $group ]]; then
    kill -TERM -- "-$group" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh home, so the session file and the web view's storage belong to this run only.
mkdir -p "$work/home" "$work/service" "$work/browser"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TAVRIN_HOST_BIN TAVRIN_SERVICE_BIN TAVRIN_ARTIFACTS
export TAVRIN_SERVICE_DATA=$work/service TAVRIN_STANDIN_DIR=$work/browser
export TAVRIN_STANDIN_EMAIL=desktop-user@example.com
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# The app hands the sign-in address to xdg-open; the stand-in plays the user's browser.
export PATH=$PWD/tests/desktop/stand-in-browser:$PATH

# setsid gives everything below one process group of its own, whatever the suite leaves behind;
# timeout stops the suite well before the test runner's own limit (--foreground keeps it in the group,
# so the cleanup still reaches everything).
setsid bash -c '
  set -euo pipefail
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$0/display" 2>"$0/xvfb.log" &
  for _ in $(seq 1 100); do [[ -s "$0/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$0/display")"
  exec timeout --foreground --kill-after=10 600 dbus-run-session -- node tests/desktop/app.mjs
' "$work" &
group=$!
wait "$group"
