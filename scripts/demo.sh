#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs the demo of its components.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
for step in demo/steps/*.sh; do
  [ -e "$step" ] || continue
  echo
  bash "$step" build
done
