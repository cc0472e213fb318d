#!/usr/bin/env bash
# Installs what is missing, builds, and starts the terminal in the demo
# directory, on the software DSK.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
cd demo
exec ../build/app/tolaven
