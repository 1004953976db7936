#!/usr/bin/env bash
# Renders the plucked bass test tone through the sub-octave patch and says where the
# result is. Takes the build directory (default build/main), where scripts/run.sh builds
# both tools.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build/main}
TONE="$BUILD/tools/vornask-tone"
RENDER="$BUILD/tools/vornask-render"

# The two tools alone: building the whole tree would build every test as well.
build_tools="cmake --build $BUILD --target vornask-render vornask-tone"
[ -f "$BUILD/CMakeCache.txt" ] || build_tools="cmake -S . -B $BUILD -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && $build_tools"

for tool in "$TONE" "$RENDER"; do
  if [ ! -x "$tool" ]; then
    echo "render-demo: $tool is missing; build it first: $build_tools" >&2
    exit 1
  fi
done

OUT="$BUILD/demo"
mkdir -p "$OUT"
"$TONE" "$OUT/test-tone.wav" > /dev/null
"$RENDER" "$OUT/test-tone.wav" "$OUT/test-tone-rendered.wav" > /dev/null

echo "Test tone (mono, 48 kHz):                   $(realpath "$OUT/test-tone.wav")"
echo "Rendered through the patch (stereo doubles): $(realpath "$OUT/test-tone-rendered.wav")"
