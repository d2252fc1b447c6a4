#!/usr/bin/env bash
# Sets up and builds the tree, then runs the capability test program in a
# temporary folder and prints the word it wrote ("OK" or "FAIL").
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/build.sh"
echo "Built into $top/build/bin"

run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
cd "$run_dir"
if [ -n "${DISPLAY:-}" ]; then
  "$top/build/bin/Test"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$top/build/bin/Test"
fi
if [ -f test.txt ]; then
  cat test.txt
  echo
else
  echo "Test wrote no answer" >&2
  exit 1
fi
