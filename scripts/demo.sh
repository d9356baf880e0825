#!/usr/bin/env bash
# The main job on built-in data: installs what a fresh Debian 12 machine
# lacks, builds the library and the zebrecon tool, and runs the demo.
# Usage: scripts/demo.sh [OUTPUT_DIR]   (default: out/demo)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:-out/demo}

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target zebrecon

build/bin/zebrecon demo --out "$out"
echo
echo "The demo's pictures, point cloud and montage are in $(cd "$out" && pwd)/"
echo "Start with $out/montage.png; open $out/cloud.ply in any PLY viewer."
