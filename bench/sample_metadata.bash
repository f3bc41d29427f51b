# Sourced by the batch benchmarks: metadata from the sample standard and copybook, as the demo
# builds it, and the timing of a command (best_of_three).
#
#   make_sample_metadata BINDIR TOP WORK    leaves the .mtd files, the list files,
#                                            labels.tsv and codes.tsv in WORK/meta
make_sample_metadata() {
  local bindir=$1 top=$2 work=$3
  mkdir "$work/meta" "$work/standard" "$work/copybook"
  cp "$top"/samples/standard/{demo.asc,REPEAT.DAT,defnames.dat,CODES.DAT} "$work/standard/"
  cp "$top/samples/copybook/5PAY.cpy" "$work/copybook/"
  (cd "$work/standard" && "$bindir/talmek" demo.asc >/dev/null)
  (cd "$work/copybook" && "$bindir/korvath" 5PAY.cpy 5PAY.mtd >/dev/null)
  cp "$work"/standard/*.mtd "$work"/standard/*.MTE "$work"/standard/{labels,codes}.tsv \
    "$work"/copybook/*.mtd "$work/meta/"
}

# The metadata above and COUNT generated messages, one per file, in WORK/messages.
#
#   make_bulk_messages BINDIR TOP WORK COUNT
make_bulk_messages() {
  make_sample_metadata "$1" "$2" "$3"
  python3 "$2/scripts/make-samples" --bulk "$4" "$3/messages"
}

now() { date +%s.%N; }

# Seconds of the fastest of three runs of "$@".
best_of_three() {
  local best="" start end t
  for _ in 1 2 3; do
    start=$(now)
    "$@"
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$t
    fi
  done
  echo "$best"
}
