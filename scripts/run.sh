#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/main -j "$(nproc)"
echo "Built: $(find build/main -maxdepth 3 -type f -perm -u+x -name 'vornask*' | sort | tr '\n' ' ')"
