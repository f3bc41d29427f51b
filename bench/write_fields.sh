#!/usr/bin/env bash
# `acordhost write --view fields` beside `acordhost write` of the tree, for the same messages:
# COUNT generated messages parsed once into their fields view (JSON Lines) and into their trees
# (a JSON list), then each written back. Each figure is the best of three runs.
#
#   bench/write_fields.sh BINDIR [COUNT]     COUNT messages (default 1000)
set -euo pipefail
bindir=$(cd "${1:?usage: bench/write_fields.sh BINDIR [COUNT]}" && pwd)
count=${2:-1000}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/sample_metadata.bash"
make_sample_metadata "$bindir" "$top" "$work"
python3 "$top/scripts/make-samples" --bulk "$count" "$work/messages"

host() { "$bindir/acordhost" "$@" --plugin "$bindir/Veskor.lil" --metadata "$work/meta"; }
host parse --quiet --view fields --compact "$work/messages" > "$work/fields.jsonl"
host parse --quiet "$work/messages" > "$work/trees.json"
messages=$(wc -l < "$work/fields.jsonl")

write_fields() { host write --view fields "$work/fields.jsonl" > /dev/null; }
write_trees() { host write "$work/trees.json" > /dev/null; }
fields=$(best_of_three write_fields)
tree=$(best_of_three write_trees)
awk -v n="$messages" -v f="$fields" -v t="$tree" 'BEGIN {
  printf "write --view fields  %6d messages  %8.3f s  %9.0f messages/s\n", n, f, n / f
  printf "write (tree)         %6d messages  %8.3f s  %9.0f messages/s\n", n, t, n / t
}'
