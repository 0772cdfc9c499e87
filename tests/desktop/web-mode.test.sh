#!/usr/bin/env bash
# `tavrin --web`: the stored interface served over loopback HTTP with the window's lookup and types.
set -euo pipefail
: "${TAVRIN_HOST_BIN:?TAVRIN_HOST_BIN must name the tavrin executable}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

work=$(mktemp -d)
server=""
cleanup() {
  local status=$?
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

failures=0
expect() { # description, actual, expected
  if [[ $2 == "$3" ]]; then
    echo "ok - $1"
  else
    echo "not ok - $1: got '$2', wanted '$3'"
    failures=$((failures + 1))
  fi
}

# Anything but a loopback address is refused before listening.
set +e
"$TAVRIN_HOST_BIN" --web 0.0.0.0:0 2>/dev/null
status=$?
set -e
expect "a non-loopback address is refused" "$status" 2

"$TAVRIN_HOST_BIN" --web 127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 1 100); do grep -q '^Serving Tavrin at ' "$work/out" && break; sleep 0.1; done
base=$(sed -n 's/^Serving Tavrin at \(http:[^ ]*\)\/$/\1/p' "$work/out")
[[ -n $base ]] || { echo "not ok - the server did not start: $(cat "$work/err")"; exit 1; }

fetch() { curl -sS -o "$work/body" -w '%{http_code} %{content_type}' "$base$1"; }
title() { sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$work/body"; }

expect "/ serves the page" "$(fetch /)" "200 text/html; charset=utf-8"
expect "/ is index.html" "$(title)" "Tavrin"
index=$(cat "$work/body")
expect "/terms serves terms.html" "$(fetch /terms)" "200 text/html; charset=utf-8"
expect "/terms title" "$(title)" "Terms of Service · Tavrin"
expect "/privacy title" "$(fetch /privacy >/dev/null; title)" "Privacy Policy · Tavrin"
expect "/callback?x=1 serves the page" "$(fetch '/callback?x=1')" "200 text/html; charset=utf-8"
expect "/callback?x=1 is index.html" "$(cat "$work/body")" "$index"
expect "the page icon" "$(fetch /tavrin-icon.svg)" "200 image/svg+xml"
script=$(grep -o 'src="/assets/[^"]*\.js"' <<<"$index" | sed 's/src="\(.*\)"/\1/')
style=$(grep -o 'href="/assets/[^"]*\.css"' <<<"$index" | sed 's/href="\(.*\)"/\1/')
expect "the main script" "$(fetch "$script")" "200 text/javascript; charset=utf-8"
expect "the style sheet" "$(fetch "$style")" "200 text/css; charset=utf-8"

[[ $failures -eq 0 ]]
