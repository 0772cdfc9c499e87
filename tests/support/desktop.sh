# The desktop suites' harness, sourced by tests/desktop/*.test.sh: a fresh HOME (so the session file and
# the web view's storage belong to this run only), an Xvfb display and a private D-Bus session, with
# everything the suite starts in one process group that is ended however the suite ends (exit,
# failure, timeout or a signal).
#
# After sourcing: the working folder is the repository root, TAVRIN_ARTIFACTS names an existing folder,
# $desktop_work is a scratch folder removed at exit, and TMPDIR lies inside it.
#   desktop_require NAME...     stop unless each variable is set, and export it
#   desktop_run SECONDS CMD...  run CMD with the display and the bus; it is stopped after SECONDS

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export TAVRIN_ARTIFACTS=${TAVRIN_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$TAVRIN_ARTIFACTS"

desktop_work=$(mktemp -d)
desktop_group=""
desktop_cleanup() {
  if [[ -n $desktop_group ]]; then
    kill -TERM -- "-$desktop_group" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 -- "-$desktop_group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$desktop_group" 2>/dev/null || true
  fi
  rm -rf "$desktop_work"
}
trap desktop_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$desktop_work/home" "$desktop_work/runtime" "$desktop_work/tmp"
chmod 700 "$desktop_work/runtime"
export HOME=$desktop_work/home XDG_DATA_HOME=$desktop_work/home/.local/share
export XDG_CACHE_HOME=$desktop_work/home/.cache XDG_CONFIG_HOME=$desktop_work/home/.config
export XDG_RUNTIME_DIR=$desktop_work/runtime TMPDIR=$desktop_work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

desktop_require() {
  local name
  for name in "$@"; do
    [[ -n ${!name:-} ]] || { echo "$name must be set" >&2; exit 2; }
    export "${name?}"
  done
}

desktop_run() {
  local seconds=$1
  shift
  # setsid gives everything below a process group of its own, whatever the suite leaves behind;
  # --foreground keeps the command in that group, so the clean-up still reaches all of it.
  setsid bash -c '
    set -euo pipefail
    work=$1 seconds=$2
    shift 2
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    [[ -s $work/display ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
    export DISPLAY=":$(cat "$work/display")"
    exec timeout --foreground --kill-after=10 "$seconds" dbus-run-session -- "$@"
  ' desktop-run "$desktop_work" "$seconds" "$@" &
  desktop_group=$!
  wait "$desktop_group"
}
