#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config clang-format
  libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
  portaudio19-dev libsndfile1-dev libsoxr-dev libfftw3-dev libpng-dev tmux gnuplot-nox
  nlohmann-json3-dev libasound2 man-db groff-base clang libclang-rt-14-dev libhamlib-dev libhamlib-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
