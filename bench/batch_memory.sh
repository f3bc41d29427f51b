#!/usr/bin/env bash
# Peak memory and throughput of `acordhost parse` over one large file of messages, at two
# sizes (50 MB and 500 MB by default): `--view fields --format csv FILE > /dev/null` and
# `--format xlsx --output X.xlsx FILE`, beside `cat FILE > /dev/null` in the same run. A plain
# file is read as a stream, so the peak RSS must not grow with the file: the last line says
# whether that at the larger size is within 1.5 times that at the smaller.
#
#   bench/batch_memory.sh BINDIR [SMALL_MB LARGE_MB]
#
# The files are made in a temporary directory, removed at the end; with too little free disk
# for them and their workbooks the sizes are scaled down, and the run says so. Peak RSS is GNU
# time's %M when /usr/bin/time is there, else the VmHWM of /proc sampled while it runs.
set -euo pipefail
bindir=$(cd "${1:?usage: bench/batch_memory.sh BINDIR [SMALL_MB LARGE_MB]}" && pwd)
small_mb=${2:-50}
large_mb=${3:-500}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/sample_metadata.bash"
make_bulk_messages "$bindir" "$top" "$work" 500
cat "$work"/messages/* >"$work/base.acd"
rm -rf "$work/messages"

# Each size is needed once as a file and once more, at most, as its workbook.
need_mb=$(((small_mb + large_mb) * 2 + 100))
free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if ((free_mb < need_mb)); then
  scaled=$(((free_mb - 100) / 2 * large_mb / (small_mb + large_mb)))
  if ((scaled < 20)); then
    echo "batch_memory: only $free_mb MB free in $work, $need_mb MB needed: not run"
    exit 0
  fi
  echo "batch_memory: only $free_mb MB free in $work, $need_mb MB needed:" \
    "scaled down to $((scaled * small_mb / large_mb)) MB and $scaled MB"
  small_mb=$((scaled * small_mb / large_mb))
  large_mb=$scaled
fi

# FILE of at least MB megabytes: the messages over and over, whole.
make_file() {
  local file=$1 mb=$2 block="$work/block.acd"
  if [[ ! -f "$block" ]]; then
    while (($(stat -c %s "$block" 2>/dev/null || echo 0) < 1000000)); do
      cat "$work/base.acd" >>"$block"
    done
  fi
  : >"$file"
  while (($(stat -c %s "$file") < mb * 1000000)); do cat "$block" >>"$file"; done
}

gnu_time=""
if [[ -x /usr/bin/time ]] && /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
  gnu_time=/usr/bin/time
fi

# Runs "$@" (standard output to /dev/null, standard error to $work/stderr); leaves
# "SECONDS PEAK_KB" in $work/measured and returns the command's status.
measure() {
  local start end kb=0 pid value status=0
  start=$(now)
  if [[ -n "$gnu_time" ]]; then
    "$gnu_time" -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/stderr" || status=$?
    kb=$(tail -n 1 "$work/rss")
  else
    "$@" >/dev/null 2>"$work/stderr" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [[ -n "$value" ]] && kb=$value
      sleep 0.05
    done
    wait "$pid" || status=$?
  fi
  end=$(now)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $kb" >"$work/measured"
  return "$status"
}

parse=("$bindir/acordhost" parse --quiet --plugin "$bindir/Veskor.lil" --metadata "$work/meta")

echo "batch_memory: peak RSS and throughput by file size (RSS by ${gnu_time:-/proc VmHWM sampling})"
printf '%-8s %-34s %9s %9s %9s %12s\n' size command seconds MB/s "x cat" "peak RSS MB"
declare -A rss
declare -A xlsx_mb
for size in "$small_mb" "$large_mb"; do
  mb=$size
  xlsx_mb[$size]=$size
  file="$work/messages_$mb.acd"
  make_file "$file" "$mb"
  bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # the page cache warmed alike for every command
  base=""
  for what in cat csv xlsx; do
    status=0
    case $what in
      cat) measure cat "$file" || status=$?; label="cat > /dev/null" ;;
      csv) measure "${parse[@]}" --view fields --format csv "$file" || status=$?
        label="parse --view fields --format csv" ;;
      xlsx)
        label="parse --format xlsx"
        measure "${parse[@]}" --format xlsx --output "$work/out.xlsx" "$file" || status=$?
        # A sheet holds at most 1,048,576 rows: a file with more segments of one code than
        # that is measured at three quarters of its size, and again, until it fits.
        while ((status != 0)) && grep -q 'is full' "$work/stderr"; do
          mb=$((mb * 3 / 4))
          echo "batch_memory: $(cat "$work/stderr")"
          echo "batch_memory: the workbook is measured over $mb MB instead"
          make_file "$file" "$mb"
          bytes=$(stat -c %s "$file")
          cat "$file" >/dev/null
          status=0
          measure "${parse[@]}" --format xlsx --output "$work/out.xlsx" "$file" || status=$?
          xlsx_mb[$size]=$mb
        done
        rm -f "$work/out.xlsx" ;;
    esac
    if ((status != 0)); then
      echo "batch_memory: $label failed on $file:" >&2
      cat "$work/stderr" >&2
      exit 1
    fi
    read -r seconds kb <"$work/measured"
    # cat's time per byte, the measure of the others' (a workbook may be of fewer bytes).
    [[ -z "$base" ]] && base=$(awk -v s="$seconds" -v b="$bytes" 'BEGIN { printf "%.12f", s / b }')
    rss[$what.$size]=$kb
    awk -v size="$((bytes / 1000000)) MB" -v l="$label" -v s="$seconds" -v b="$bytes" \
      -v base="$base" -v kb="$kb" 'BEGIN {
        if (s <= 0) s = 1e-6
        printf "%-8s %-34s %9.3f %9.1f %9.1f %12.1f\n", size, l, s, b / s / 1e6, s / b / base, kb / 1024
      }'
  done
  rm -f "$file"
done
for what in csv xlsx; do
  small=$small_mb
  large=$large_mb
  if [[ $what == xlsx ]]; then
    small=${xlsx_mb[$small_mb]}
    large=${xlsx_mb[$large_mb]}
  fi
  awk -v w="$what" -v a="${rss[$what.$small_mb]}" -v b="${rss[$what.$large_mb]}" \
    -v s="$small" -v l="$large" 'BEGIN {
      ratio = a > 0 ? b / a : 0
      printf "batch_memory: %s: peak RSS at %d MB is %.2f x that at %d MB: %s\n", w, l, ratio, s,
        ratio <= 1.5 ? "within 1.5 x" : "NOT within 1.5 x"
    }'
done
