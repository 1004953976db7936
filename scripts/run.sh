#!/usr/bin/env bash
# Installs what is needed, builds the application (and the offline renderer and the tone
# writer) and starts it.
# On a desktop the window opens on the default audio devices; without a display or
# without an audio device, see scripts/start-app.sh. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program and what it needs (the browser view's helper program among it), and the
# renderer and the tone writer, which take a few seconds more; the test command builds the tests.
cmake --build build/main -j "$(nproc)" --target Vornask vornask-render vornask-tone
exec bash scripts/start-app.sh build/main/host/app/Vornask
