#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer, and checks
# the formatting of every source file and what each room of the code includes.
# Last, each fuzz target (a clang build of the libraries they need) runs over
# its seed corpus once; scripts/fuzz.sh fuzzes for long.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== formatting"
files=$(git ls-files '*.cpp' '*.h')
if [ -n "$files" ]; then
  clang-format --dry-run --Werror $files
fi
echo "== what each room includes"
scripts/check-rooms.sh

echo "== build (Release, -O3, warnings as errors)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTOLAVEN_WERROR=ON
echo "== build with sanitizers"
scripts/build.sh build-sanitize -DTOLAVEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTOLAVEN_WERROR=ON

jobs=$(nproc)
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
echo "== fuzz targets over their corpora"
scripts/build.sh build-fuzz -DTOLAVEN_WERROR=ON -DTOLAVEN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
