#!/usr/bin/env bash
# Parsing from Python (acord.Host on 1 and 8 threads) beside `acordhost bench` on the same
# sample messages and metadata, in the same run.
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

# Metadata from the sample standard and copybook, as the demo builds it.
mkdir "$work/meta" "$work/standard" "$work/copybook"
cp "$top"/samples/standard/{demo.asc,REPEAT.DAT,defnames.dat} "$work/standard/"
cp "$top/samples/copybook/5PAY.cpy" "$work/copybook/"
(cd "$work/standard" && "$bindir/talmek" demo.asc >/dev/null)
(cd "$work/copybook" && "$bindir/korvath" 5PAY.cpy 5PAY.mtd >/dev/null)
cp "$work"/standard/*.mtd "$work"/standard/*.MTE "$work"/standard/labels.tsv \
  "$work"/copybook/*.mtd "$work/meta/"

files=("$top"/samples/messages/good/*.al3)
echo "python: ${#files[@]} files of samples/messages/good, $seconds s per thread count"
"$bindir/acordhost" bench --plugin "$bindir/Veskor.lil" --metadata "$work/meta" \
  --threads 1,8 --seconds "$seconds" "${files[@]}" | sed 's/^/acordhost /'
for call in parse fields; do
  PYTHONPATH="$bindir/../python" "$python" "$top/bench/python_bench.py" --call "$call" \
    --plugin "$bindir/Veskor.lil" --metadata "$work/meta" --threads 1,8 --seconds "$seconds" \
    "${files[@]}"
done
