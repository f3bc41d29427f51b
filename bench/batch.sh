#!/usr/bin/env bash
# Batch throughput of `acordhost parse --jobs N` over a directory of generated messages, for
# N = 1, 2, 4, 8, beside `cat` of the same files to /dev/null in the same run (the cost of
# just reading them). Each figure is the best of three runs.
#
#   bench/batch.sh BINDIR [COUNT]     COUNT messages, one per file (default 3000)
set -euo pipefail
bindir=$(cd "${1:?usage: bench/batch.sh BINDIR [COUNT]}" && pwd)
count=${2:-3000}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/sample_metadata.bash"
make_bulk_messages "$bindir" "$top" "$work" "$count"
bytes=$(cat "$work"/messages/* | wc -c)

cat_files() { cat "$work"/messages/* >/dev/null; }
parse_files() {
  "$bindir/acordhost" parse --quiet --plugin "$bindir/Veskor.lil" --metadata "$work/meta" \
    --jobs "$1" "$work/messages" >/dev/null
}

# One parse first: it must succeed, and it warms the page cache like the cat below.
if ! parse_files 1; then
  echo "batch: acordhost parse failed on the generated messages" >&2
  exit 1
fi
cat_files

report() {
  local label=$1 seconds=$2
  awk -v l="$label" -v s="$seconds" -v m="$count" -v b="$bytes" -v base="${3:-}" 'BEGIN {
    if (s <= 0) s = 1e-6
    line = sprintf("%-22s %9.3f s %12.0f messages/s %9.2f MB/s", l, s, m / s, b / s / 1e6)
    if (base != "") line = line sprintf("   %6.1f x the time of cat", s / base)
    print line
  }'
}

echo "batch: $count messages, $bytes bytes, in $(ls "$work/messages" | wc -l) files"
base=$(best_of_three cat_files)
report "cat > /dev/null" "$base"
for jobs in 1 2 4 8; do
  report "acordhost --jobs $jobs" "$(best_of_three parse_files "$jobs")" "$base"
done
