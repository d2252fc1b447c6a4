#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. GL and window tests need an
# X display, so the suite runs under xvfb-run. Then builds the fuzz targets
# with clang and the sanitizers (build-fuzz/) and runs every stored fuzz
# input once through them, so that a change which breaks the fuzz build or
# trips a sanitizer on a stored input fails here too.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/build.sh"
status=0
(cd "$top/build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest -j"$(nproc)" --output-on-failure --no-tests=error) || status=1
KX_FUZZ_JOBS=$(nproc) KX_FUZZ_PARALLEL=$(nproc) bash "$top/tools/fuzz.sh" 0 || status=1
exit $status
