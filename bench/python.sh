#!/usr/bin/env bash
# Parsing from Python (acord.Host on 1 and 8 threads) beside `acordhost bench` on the same
# sample messages and metadata, in the same run; then Host.frames beside acordhost's fields
# view of the same messages, on one thread, as a ratio.
#
#   bench/python.sh BINDIR [SECONDS]     BINDIR: the build's bin/ (its ../python is the package)
set -euo pipefail
bindir=$(cd "${1:?usage: bench/python.sh BINDIR [SECONDS]}" && pwd)
seconds=${2:-2}
top=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
if [[ ! -d "$bindir/../python/acord" ]]; then
  echo "python: no acord package beside $bindir (built without pybind11?); skipped" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/sample_metadata.bash"
make_sample_metadata "$bindir" "$top" "$work"

files=("$top"/samples/messages/good/*.al3)
echo "python: ${#files[@]} files of samples/messages/good, $seconds s per thread count"
"$bindir/acordhost" bench --plugin "$bindir/Veskor.lil" --metadata "$work/meta" \
  --threads 1,8 --seconds "$seconds" "${files[@]}" | sed 's/^/acordhost /'
for call in parse fields; do
  PYTHONPATH="$bindir/../python" "$python" "$top/bench/python_bench.py" --call "$call" \
    --plugin "$bindir/Veskor.lil" --metadata "$work/meta" --threads 1,8 --seconds "$seconds" \
    "${files[@]}"
done
# The goals as ratios in one run: acordhost bench over Host.parse, Python's 8 threads over 1
# (each thread its own data of many messages).
PYTHONPATH="$bindir/../python" "$python" "$top/bench/python_bench.py" \
  --bench-beside "$bindir/acordhost" --copies-per-thread 100 --plugin "$bindir/Veskor.lil" \
  --metadata "$work/meta" --seconds "$seconds" "${files[@]}"
PYTHONPATH="$bindir/../python" "$python" "$top/bench/python_bench.py" \
  --frames-beside "$bindir/acordhost" --plugin "$bindir/Veskor.lil" --metadata "$work/meta" \
  "${files[@]}"
