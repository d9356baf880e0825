#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the build, tests and tools
# need, and only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libopencv-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  clang libclang-rt-14-dev
  python3 python3-numpy python3-open3d python3-meshio python3-vtk9 pcl-tools xvfb xauth
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-matplotlib
  python3-distributed python3-psutil python3-pil
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
