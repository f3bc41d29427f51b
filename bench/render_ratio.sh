#!/usr/bin/env bash
# The user's path beside the engine's, in one run: `acordhost parse --jobs 1` of one big file
# of generated messages to the JSON tree, to the tree's CSV rows, to the fields view's CSV
# rows (output to /dev/null) and to the fields view's workbook, beside `acordhost bench
# --threads 1` of the same file. Each parse figure is the best of three runs; the ratios are
# bench MB/s over parse MB/s (lower is better). Peak RSS of each run is given as a multiple of
# the file's size. Last, the JSON tree and the fields view's CSV on eight jobs beside one job
# of the same file.
#
#   bench/render_ratio.sh BINDIR [COUNT]     COUNT messages in one file (default 20000)
set -euo pipefail
bindir=$(cd "${1:?usage: bench/render_ratio.sh BINDIR [COUNT]}" && pwd)
count=${2:-20000}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/sample_metadata.bash"
make_bulk_messages "$bindir" "$top" "$work" "$count"
find "$work/messages" -type f -print0 | sort -z | xargs -0 cat >"$work/big.al3"
rm -r "$work/messages"
bytes=$(wc -c <"$work/big.al3")

# Seconds and peak RSS (KB) of the fastest of three runs of "$@", as "SECONDS KB".
best_of_three() {
  local best="" rss="" line t m
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1
    line=$(tail -1 "$work/time")
    t=${line% *}
    m=${line#* }
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$t
      rss=$m
    fi
  done
  echo "$best $rss"
}

parse_to=("$bindir/acordhost" parse --quiet --plugin "$bindir/Veskor.lil" --metadata "$work/meta"
  "$work/big.al3" --format)

if ! "${parse_to[@]}" json --jobs 1 >/dev/null; then
  echo "render_ratio: acordhost parse failed on the generated messages" >&2
  exit 1
fi

engine=$("$bindir/acordhost" bench --plugin "$bindir/Veskor.lil" --metadata "$work/meta" \
  --threads 1 --seconds 2 "$work/big.al3" | sed -n 's/.* \([0-9.]*\) MB\/s.*/\1/p')
echo "render_ratio: $count messages in one file of $bytes bytes"
printf "%-40s %9.2f MB/s\n" "acordhost bench --threads 1" "$engine"
# One line per form: its MB/s, the ratio to bench and the peak RSS.
measure() {
  local label=$1 seconds kb
  shift
  read -r seconds kb <<<"$(best_of_three "${parse_to[@]}" "$@" --jobs 1)"
  awk -v e="$engine" -v s="$seconds" -v k="$kb" -v b="$bytes" -v l="$label" 'BEGIN {
    if (s <= 0) s = 0.01
    r = b / s / 1e6
    printf "%-40s %9.2f MB/s   bench / parse %5.2f   peak RSS %6.1f MB, %4.2f x the file\n",
           l, r, e / r, k / 1024, k * 1024 / b
  }'
}
# The same file on eight jobs beside one job: how far one big file spreads over the jobs.
scaling() {
  local label=$1 one eight kb
  shift
  read -r one kb <<<"$(best_of_three "${parse_to[@]}" "$@" --jobs 1)"
  read -r eight kb <<<"$(best_of_three "${parse_to[@]}" "$@" --jobs 8)"
  awk -v o="$one" -v e="$eight" -v b="$bytes" -v l="$label" 'BEGIN {
    if (e <= 0) e = 0.01
    printf "%-40s %9.2f MB/s   8 jobs / 1 job %5.2f\n", l, b / e / 1e6, o / e
  }'
}
measure "parse --format json" json
measure "parse --format csv" csv
measure "parse --view fields --format csv" csv --view fields
measure "parse --format xlsx" xlsx --output "$work/big.xlsx"
scaling "parse --format json --jobs 8" json
scaling "parse --view fields --format csv --jobs 8" csv --view fields
