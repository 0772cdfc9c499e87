#!/usr/bin/env bash
# Desktop smoke test: the real host under Xvfb and a private D-Bus session, driven by WebKitWebDriver.
# Every process it starts lives in one process group, which is ended on exit.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${TAVRIN_HOST_BIN:?TAVRIN_HOST_BIN must name the tavrin executable}"
TAVRIN_ARTIFACTS=${TAVRIN_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$TAVRIN_ARTIFACTS"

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
trap 'exit 143' TERM INT  # a stopped test still ends what it started

# A fresh home, so the host finds no token and keeps its web data out of the user's folders.
mkdir -p "$work/home"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TAVRIN_HOST_BIN TAVRIN_ARTIFACTS
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# setsid gives everything below one process group of its own, whatever the test leaves behind.
setsid bash -c '
  set -euo pipefail
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$0/display" 2>"$0/xvfb.log" &
  for _ in $(seq 1 100); do [[ -s "$0/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$0/display")"
  exec dbus-run-session -- node tests/desktop/smoke.mjs
' "$work" &
group=$!
wait "$group"
