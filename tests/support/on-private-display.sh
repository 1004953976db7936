#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb, no window manager), for tests that
# read what the screen shows or drive its pointer: no other test's window can lie over theirs,
# and no other test moves the pointer, however many run at once on the shared display.
set -uo pipefail

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!

end=$((SECONDS + 30))
until [ -s "$work/display" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; then
    echo "the private virtual display did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done

DISPLAY=":$(head -n1 "$work/display")" "$@"
