#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. GL and window tests need an
# X display, so the suite runs under xvfb-run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/build.sh"
cd "$top/build"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest -j"$(nproc)" --output-on-failure --no-tests=error
