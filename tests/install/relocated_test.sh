#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, and uses only what
# was installed: talmek and korvath write the metadata of samples/, nubrel prints one file,
# acordhost parses, round-trips and rejects sample messages with the plug-in it finds by
# default, and a plug-in author's plug-in is built against the installed pkg-config file and
# CMake package and loaded by the installed acordhost.
#
#   relocated_test.sh BUILD_DIR SOURCE_DIR WORK_DIR CMAKE C_COMPILER
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3 cmake=$4 cc=$5
samples=$source/samples

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# check DESCRIPTION COMMAND...: the command must succeed.
check() { local what=$1; shift; "$@" || fail "$what"; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/first" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
# Moved to another depth, so that any path fixed at install time would miss.
mkdir -p "$work/moved/one/two"
mv "$work/first" "$work/moved/one/two/prefix"
prefix=$work/moved/one/two/prefix

# ---- the layout --------------------------------------------------------------------------
for f in bin/acordhost bin/korvath bin/talmek bin/nubrel lib/acord/Veskor.lil \
         lib/acord/libacord_support.so include/acord/plugin_api.h lib/pkgconfig/acord-plugin.pc \
         lib/cmake/AcordPlugin/AcordPluginConfig.cmake \
         lib/cmake/AcordPlugin/AcordPluginConfigVersion.cmake \
         share/man/man1/acordhost.1 share/man/man1/korvath.1 share/man/man1/talmek.1 \
         share/man/man1/nubrel.1 share/bash-completion/completions/acordhost \
         share/bash-completion/completions/korvath share/bash-completion/completions/talmek \
         share/bash-completion/completions/nubrel; do
  [[ -e "$prefix/$f" ]] || fail "$f is not installed"
done
for p in acordhost korvath talmek nubrel; do
  [[ -x "$prefix/bin/$p" ]] || fail "bin/$p is not executable"
done
bin_listing=$(cd "$prefix/bin" && ls | sort | paste -sd' ')
[[ "$bin_listing" == "acordhost korvath nubrel talmek" ]] ||
  fail "bin/ holds: $bin_listing"
strays=$(cd "$prefix" && find . \( -iname '*test*' -o -name 'bench_*' -o -name 'fuzz_*' \
                                   -o -name '*.a' \) -print)
[[ -z "$strays" ]] || fail "test, benchmark or fuzz files installed: $strays"

# Every run path of every installed ELF file is relative to the file, with no empty entry
# (an empty entry would search the current directory).
while IFS= read -r -d '' f; do
  [[ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" == '177ELF' ]] || continue
  while IFS= read -r runpath; do
    IFS=: read -r -a entries <<<"$runpath:"
    for entry in "${entries[@]}"; do
      [[ "$entry" == '$ORIGIN' || "$entry" == '$ORIGIN/'* ]] ||
        fail "${f#"$prefix"/} has the run path entry '$entry' in [$runpath]"
    done
  done < <(readelf -d "$f" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
done < <(find "$prefix" -type f -print0)
[[ -n "$(readelf -d "$prefix/bin/acordhost" | grep RUNPATH)" ]] ||
  fail "bin/acordhost has no run path"
support=$(ldd "$prefix/bin/acordhost" | sed -n 's/.*libacord_support.so => \([^ ]*\).*/\1/p')
[[ "$support" -ef "$prefix/lib/acord/libacord_support.so" ]] ||
  fail "acordhost loads the support library from '$support'"

# ---- metadata with the installed tools ---------------------------------------------------
# A clean environment: nothing but the moved prefix can supply libraries or programs.
run() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
mkdir -p "$work/standard" "$work/copybook" "$work/meta"
cp "$samples"/standard/{demo.asc,REPEAT.DAT,defnames.dat} "$work/standard/"
cp "$samples/copybook/5PAY.cpy" "$work/copybook/"
(cd "$work/standard" && run "$prefix/bin/talmek" demo.asc >"$work/talmek.out") ||
  fail "talmek demo.asc exits $?"
(cd "$work/copybook" && run "$prefix/bin/korvath" 5PAY.cpy 5PAY.mtd >"$work/korvath.out") ||
  fail "korvath 5PAY.cpy 5PAY.mtd exits $?"
for f in 1MHG1.mtd 2TRG1.mtd 5BPI2.mtd 5DRV2.mtd 3MTG1.mtd SEGNAME.MTE DEFFILE.MTE STDFILE.MTE; do
  [[ -s "$work/standard/$f" ]] || fail "talmek wrote no $f"
done
[[ -s "$work/copybook/5PAY.mtd" ]] || fail "korvath wrote no 5PAY.mtd"
cp "$work"/standard/*.mtd "$work"/standard/*.MTE "$work/copybook/5PAY.mtd" "$work/meta/"
(cd "$work/standard" && run "$prefix/bin/nubrel" 5DRV2.mtd >/dev/null) || fail "nubrel exits $?"
grep -q 'Violation' "$work/standard/5DRV2.msg" 2>/dev/null ||
  fail "nubrel's report of 5DRV2.mtd names no Violation group"

# ---- messages with the installed host and plug-in -----------------------------------------
# No --plugin: the installed acordhost finds the installed Veskor.lil by itself.
rc=0
run "$prefix/bin/acordhost" parse --metadata "$work/meta" --format xml \
  "$samples/messages/good/nbs-new-business.al3" >"$work/nbs.xml" 2>"$work/nbs.err" || rc=$?
[[ $rc -eq 0 ]] || fail "parse exits $rc: $(cat "$work/nbs.err")"
# The sender in the header, and a segment named from the installed talmek's defnames.dat.
for expected in '<SNDID type="name-value" value="AGCY004217" />' '<BasicPolicyInfo type="name">' \
                '<ORGNM type="name-value" value="Harbor Lane Insurance Agency  " />'; do
  grep -qF "$expected" "$work/nbs.xml" || fail "parse output lacks $expected"
done

rc=0
run "$prefix/bin/acordhost" roundtrip --metadata "$work/meta" "$samples/messages/good" \
  >"$work/roundtrip.out" 2>&1 || rc=$?
[[ $rc -eq 0 ]] || fail "roundtrip exits $rc: $(cat "$work/roundtrip.out")"
grep -q 'identical' "$work/roundtrip.out" || fail "roundtrip reports no identical message"
! grep -v 'identical' "$work/roundtrip.out" | grep -q 'segment' ||
  fail "roundtrip reports a difference: $(cat "$work/roundtrip.out")"

rc=0
run "$prefix/bin/acordhost" parse --metadata "$work/meta" \
  "$samples/messages/bad/no-message-trailer.al3" >/dev/null 2>"$work/bad.err" || rc=$?
[[ $rc -eq 2 ]] || fail "a rejected message exits $rc"
grep -q '0xcfff000b' "$work/bad.err" || fail "the rejection lacks 0xcfff000b: $(cat "$work/bad.err")"

# ---- a plug-in built against the installed package ----------------------------------------
# The host refuses an unknown class and names those the plug-in registered: the plug-in was
# loaded and registered through the installed support library.
expect_probe_loaded() {
  local plugin=$1 how=$2 err rc=0
  err=$(run "$prefix/bin/acordhost" mgmt --plugin "$plugin" --class NONE STATS 2>&1 >/dev/null) ||
    rc=$?
  [[ $rc -eq 3 && "$err" == *"(it defines: PROBE)"* ]] ||
    fail "probe plug-in built with $how: exit $rc, $err"
}

pc_flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs acord-plugin) ||
  fail "pkg-config does not know acord-plugin"
pc_version=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion acord-plugin)
[[ -n "$pc_version" ]] || fail "acord-plugin.pc has no version"
# shellcheck disable=SC2086
if "$cc" -std=c11 -Wall -Wextra -Werror -fPIC -shared -fvisibility=hidden -o "$work/probe-pc.lil" \
     "$source/tests/install/probe_plugin.c" $pc_flags -Wl,--no-undefined 2>"$work/probe-pc.log"; then
  expect_probe_loaded "$work/probe-pc.lil" pkg-config
else
  fail "the probe plug-in does not build with pkg-config ($pc_flags): $(cat "$work/probe-pc.log")"
fi

if "$cmake" -S "$source/tests/install/probe" -B "$work/probe-build" -DCMAKE_C_COMPILER="$cc" \
     -DCMAKE_PREFIX_PATH="$prefix" -DPROBE_SOURCE="$source/tests/install/probe_plugin.c" \
     >"$work/probe-cmake.log" 2>&1 &&
   "$cmake" --build "$work/probe-build" >>"$work/probe-cmake.log" 2>&1; then
  expect_probe_loaded "$work/probe-build/probe.lil" "find_package(AcordPlugin)"
else
  fail "the probe plug-in does not build with find_package: $(cat "$work/probe-cmake.log")"
fi

# ---- man pages and completion -------------------------------------------------------------
for p in acordhost korvath talmek nubrel; do
  page=$prefix/share/man/man1/$p.1
  head -n 5 "$page" | grep -q "^\.TH ${p^^} 1 " || fail "$p.1 has no .TH ${p^^} 1 line"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [[ -z "$warnings" ]] || fail "$p.1: $warnings"
  fi
done
# The completion scripts complete what a user types, without bash-completion's helpers.
completions() {
  local script=$1; shift
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           registered=$(complete -p "$1"); fn=${registered#*-F }; fn=${fn%% *}
           "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
           printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@"
}
comp=$prefix/share/bash-completion/completions
[[ "$(completions "$comp/acordhost" acordhost '' | sort | paste -sd' ')" == \
   "bench mgmt parse roundtrip write" ]] || fail "acordhost completes no command list"
[[ "$(completions "$comp/acordhost" acordhost parse --for)" == "--format" ]] ||
  fail "acordhost parse --for does not complete to --format"
[[ "$(completions "$comp/acordhost" acordhost parse --format '' | sort | paste -sd' ')" == \
   "csv json xlsx xml" ]] || fail "acordhost parse --format completes no forms"
[[ "$(completions "$comp/acordhost" acordhost mgmt ST)" == "STATS" ]] ||
  fail "acordhost mgmt ST does not complete to STATS"
for p in korvath talmek nubrel; do
  [[ "$(completions "$comp/$p" "$p" --he)" == "--help" ]] || fail "$p --he does not complete"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed; work files in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "installed, moved to $prefix and run: every check passed"
