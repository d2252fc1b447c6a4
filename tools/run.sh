#!/usr/bin/env bash
# Sets up and builds the tree, then runs the main program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/build.sh"
echo "Built into $top/build/bin"
