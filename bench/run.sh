#!/usr/bin/env bash
# Runs every benchmark: each bench/bench_*.sh, in name order, with the build
# folder as its argument. A new benchmark is one more bench_NAME.sh here.
#   bench/run.sh [BUILD]            all of them
#   bench/run.sh BUILD NAME...      only bench_NAME.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
if [ $# -gt 0 ]; then
  scripts=(); for n in "$@"; do scripts+=("$here/bench_$n.sh"); done
else
  scripts=("$here"/bench_*.sh)
fi
status=0
for s in "${scripts[@]}"; do
  [ -e "$s" ] || continue
  echo "== $(basename "$s" .sh)"
  bash "$s" "$build" || { echo "!! $(basename "$s") failed"; status=1; }
done
exit $status
