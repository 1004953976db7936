#!/usr/bin/env bash
# Starts the built application (default: build/main/host/app/Vornask).
#
# - With a working X display, the window opens there.
# - Without one, the application runs on a private virtual display (Xvfb), and a
#   screenshot of its window is saved (the path is printed; VORNASK_SCREENSHOT sets it).
#   The screenshot of an earlier run is removed first, so the file is always this run's.
# - Without an audio device (no ALSA sound card and no running JACK server), a private
#   JACK server on its dummy driver (48000 Hz, 128 frames) is started, so the effect
#   really processes audio.
#
# Ctrl-C (or, on a desktop, the window's close button) ends the application; everything
# this script started is stopped as well. Started in the background, the script ignores
# SIGINT, as shells arrange for background jobs: SIGTERM ends it.
set -uo pipefail
cd "$(dirname "$0")/.."

APP=${1:-build/main/host/app/Vornask}
SCREENSHOT=${VORNASK_SCREENSHOT:-$(pwd)/build/vornask-window.png}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vornask-run.XXXXXX")

if [ ! -x "$APP" ]; then
  echo "start-app: $APP is not built (run scripts/run.sh)" >&2
  exit 1
fi

say() { echo "vornask: $*"; }

app_pid="" jack_pid="" xvfb_pid=""

# Stops a process: first the given signal, then SIGTERM, then SIGKILL.
stop_process() {
  local pid=$1 sig=$2 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  kill "-$sig" "$pid" 2>/dev/null
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  trap - EXIT INT TERM HUP
  # The application quits cleanly on SIGINT, like on its close button.
  stop_process "$app_pid" INT
  stop_process "$jack_pid" TERM
  stop_process "$xvfb_pid" TERM
  rm -rf "$WORK" "$SCREENSHOT.part"
}
trap cleanup EXIT
trap 'echo; say "stopping"; exit 130' INT TERM HUP

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# --- display --------------------------------------------------------------------
headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  # Sessions of their own: Ctrl-C in the terminal reaches the application, which then
  # closes cleanly, while its display and audio server stay until it has gone.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if ! wait_for 15 test -s "$WORK/display"; then
    say "the virtual display did not start:"; cat "$WORK/xvfb.log" >&2; exit 1
  fi
  export DISPLAY=":$(head -n1 "$WORK/display")"
  say "no display found: running on a private virtual display $DISPLAY (Xvfb, 1280x1024)"
fi

# --- audio ----------------------------------------------------------------------
has_sound_card() { compgen -G "/dev/snd/pcmC*" >/dev/null; }
# Without a server jack_lsp fails at once; a running one on a busy machine may take a while
# to answer, and taking it for none would start the private server beside it.
has_jack_server() { command -v jack_lsp >/dev/null && timeout 30 jack_lsp >/dev/null 2>&1; }
# Waits up to 15 seconds for a client to connect; gives up at once when jackd has ended.
jack_started() {
  local end=$((SECONDS + 15))
  until jack_lsp >/dev/null 2>&1; do
    kill -0 "$jack_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# JACK keeps at most 8 servers in its per-user registry, and the entry of a server that died
# without unregistering stays until a server of the same name starts: so the private server
# always has the one name below, taken under a lock file (jackd keeps the lock while it runs).
JACK_RUN_NAME=vornask-run
JACK_RUN_LOCK=/tmp/$JACK_RUN_NAME.lock

# Why jackd refused to start, from its output.
explain_jackd_failure() {
  if grep -q "Too many servers" "$WORK/jackd.log"; then
    say "  JACK's registry of servers is full: it keeps at most 8, and a server that died without"
    say "  unregistering keeps its entry until a server of the same name starts again. Start servers"
    say "  under the dead ones' names, or remove /dev/shm/jack-shm-registry while no JACK server runs."
  fi
}

if ! has_sound_card && ! has_jack_server; then
  exec 9>>"$JACK_RUN_LOCK"
  if ! flock -n 9; then
    say "another run command uses the private JACK server '$JACK_RUN_NAME'" >&2
    say "  (the processes holding $JACK_RUN_LOCK: fuser -v $JACK_RUN_LOCK)" >&2
    exit 1
  fi
  export JACK_DEFAULT_SERVER=$JACK_RUN_NAME
  export JACK_NO_AUDIO_RESERVATION=1
  setsid jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 128 >"$WORK/jackd.log" 2>&1 &
  jack_pid=$!
  exec 9>&-
  if ! jack_started; then
    say "the JACK server '$JACK_DEFAULT_SERVER' did not start:" >&2
    cat "$WORK/jackd.log" >&2
    explain_jackd_failure >&2
    exit 1
  fi
  say "no audio device found: running on a private JACK server '$JACK_DEFAULT_SERVER'"
  say "  (dummy driver, 48000 Hz, 128 frames; its inputs are silent, nothing is heard)"
fi

# --- application ----------------------------------------------------------------
# Whatever an earlier run left there must not pass for this run's screenshot.
[ "$headless" = 0 ] || rm -f "$SCREENSHOT"

"$APP" &
app_pid=$!
# The private display has no window manager, so the window there has no close button.
if [ "$headless" = 1 ]; then
  say "started $APP (process $app_pid); Ctrl-C ends it"
else
  say "started $APP (process $app_pid); Ctrl-C or the window's close button ends it"
fi

# The program's window, by its process and title, or nothing. A search dies of an X error when
# any window on the display goes while it looks (the program replaces its first window, the
# browser view's helper makes and drops its own): such a search is only tried again.
find_window() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name '^Vornask$' 2>/dev/null | tail -n1
}

# Waits while the program runs, at most $1 seconds, until its window is there.
wait_for_window() {
  local end=$((SECONDS + $1))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
    [ -z "$(find_window)" ] || return 0
    sleep 0.5
  done
  return 1
}

# The screenshot waits until the control panel has loaded and the picture holds still
# (at most about 40 s); VORNASK_SCREENSHOT_DELAY sets a fixed wait instead.
take_screenshot() {
  local window shot="$WORK/shot.png" previous="" signature varied size tries=0
  # Grabbing the window while the panel is still being embedded can leave the panel blank.
  sleep 5
  while [ "$tries" -lt 20 ]; do
    tries=$((tries + 1))
    sleep 2
    window=$(find_window)
    [ -n "$window" ] && import -window "$window" "$shot" 2>"$WORK/import.log" || continue
    [ -z "${VORNASK_SCREENSHOT_DELAY:-}" ] || break
    signature=$(identify -format '%#' "$shot" 2>/dev/null)
    size=$(identify -format '%w %h' "$shot" 2>/dev/null)
    # The panel fills the window right of the 328-pixel column, above a 60-pixel strip.
    varied=$(set -- $size; convert "$shot" -crop "$(($1 - 328))x$(($2 - 60))+328+0" +repage \
               -format '%[fx:standard_deviation>0.02]' info: 2>/dev/null)
    if [ "$signature" = "$previous" ] && [ "$varied" = 1 ]; then break; fi
    previous=$signature
  done
  if [ -n "${VORNASK_SCREENSHOT_DELAY:-}" ]; then
    sleep "$VORNASK_SCREENSHOT_DELAY"
    window=$(find_window)
    [ -n "$window" ] && import -window "$window" "$shot" 2>"$WORK/import.log"
  fi
  [ -s "$shot" ] || return 1
  # Written beside its place and moved there whole: a reader never sees half a picture.
  mkdir -p "$(dirname "$SCREENSHOT")" && cp "$shot" "$SCREENSHOT.part" && mv -f "$SCREENSHOT.part" "$SCREENSHOT"
}

# Generous: a busy machine can take minutes to start the program and its browser view.
window_wait=180
if [ "$headless" = 1 ]; then
  if wait_for_window "$window_wait"; then
    if take_screenshot; then
      say "screenshot of the window: $SCREENSHOT"
    else
      why=$(cat "$WORK/import.log" 2>/dev/null)
      say "no screenshot saved: the window could not be captured${why:+ ($why)}"
    fi
  elif kill -0 "$app_pid" 2>/dev/null; then
    say "the window did not appear within $window_wait s; no screenshot saved"
  fi
fi

wait "$app_pid"
status=$?
app_pid=""
say "the application ended (exit code $status)"
exit "$status"
