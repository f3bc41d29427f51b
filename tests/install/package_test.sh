#!/usr/bin/env bash
# Builds the Debian package with CPack from the build tree, checks its control fields and its
# file list, and runs the programs it holds after unpacking it elsewhere.
#
#   package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR CPACK
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3 cpack=$4

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
# Everything CPack writes (staging and package) stays in the work directory.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: no single .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

# ---- control fields -----------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == acord ]] || fail "Package: $(field Package)"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+ ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] ||
  fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *'<'*'@'*'>' ]] || fail "Maintainer: $(field Maintainer)"
[[ -n "$(field Description)" ]] || fail "no Description"
depends=$(field Depends)
# Read from the binaries' shared libraries: the C and C++ runtimes, ICU and pugixml at least.
for p in libc6 'libstdc\+\+6' 'libicu[0-9]+' libpugixml1v5; do
  [[ ", $depends," =~ ,\ $p\ \( ]] || fail "Depends lacks $p: $depends"
done
# Every dependency names a package this system's Debian archive knows.
if command -v apt-cache >/dev/null && [[ -n "$(apt-cache policy libc6 | grep Candidate)" ]]; then
  IFS=, read -r -a entries <<<"$depends"
  for entry in "${entries[@]}"; do
    name=$(sed 's/^ *//; s/[ (].*//' <<<"$entry")
    apt-cache show "$name" >/dev/null 2>&1 || fail "Depends names $name, which no archive has"
  done
fi

# The Python package's interpreter, pandas and distributed, recommended; nothing of Python
# needed by the programs.
recommends=$(field Recommends)
for p in 'python3 \(>= 3\.[0-9]+~\)' 'python3 \(<< 3\.[0-9]+\)' python3-pandas python3-distributed; do
  [[ ", $recommends," =~ ,\ $p, ]] || fail "Recommends lacks $p: $recommends"
done
[[ ", $depends," != *python* ]] || fail "Depends names Python: $depends"
# Byte-compiled at installation and cleaned at removal by Debian's Python tools.
dpkg-deb -e "$deb" "$work/control"
grep -q 'py3compile -p acord' "$work/control/postinst" 2>/dev/null || fail "postinst compiles no Python"
grep -q 'py3clean -p acord' "$work/control/prerm" 2>/dev/null || fail "prerm cleans no Python"

# ---- the file list --------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ path = $6; for (i = 7; i <= NF; ++i) path = path " " $i; print substr($1, 1, 1), path }' \
  >"$work/list"
has() { grep -qxF -e "$1" "$work/list" || fail "the package lacks $1"; }
for f in usr/bin/acordhost usr/bin/korvath usr/bin/talmek usr/bin/nubrel usr/lib/acord/Veskor.lil \
         usr/lib/acord/libacord_support.so usr/include/acord/plugin_api.h \
         usr/lib/pkgconfig/acord-plugin.pc usr/lib/cmake/AcordPlugin/AcordPluginConfig.cmake \
         usr/lib/cmake/AcordPlugin/AcordPluginConfigVersion.cmake \
         usr/share/man/man1/acordhost.1 usr/share/man/man1/korvath.1 \
         usr/share/man/man1/talmek.1 usr/share/man/man1/nubrel.1 \
         usr/share/bash-completion/completions/acordhost \
         usr/share/bash-completion/completions/korvath \
         usr/share/bash-completion/completions/talmek \
         usr/share/bash-completion/completions/nubrel usr/share/doc/acord/README.md \
         usr/share/doc/acord/LICENSE usr/share/doc/acord/copyright \
         usr/lib/python3/dist-packages/acord/__init__.py usr/lib/python3/dist-packages/acord/_paths.py; do
  has "- ./$f"
done
bin_files=$(awk '$2 ~ /^\.\/usr\/bin\/./ { sub(/^\.\/usr\/bin\//, "", $2); print $2 }' "$work/list" |
            sort | paste -sd' ')
[[ "$bin_files" == "acordhost korvath nubrel talmek" ]] || fail "usr/bin holds: $bin_files"
strays=$(awk '{ print $2 }' "$work/list" | grep -iE 'test|/bench_|/fuzz_|\.a$' || true)
[[ -z "$strays" ]] || fail "test, benchmark or fuzz files packaged: $strays"
outside=$(awk '$2 !~ /^\.\/usr\// && $2 != "./" { print $2 }' "$work/list")
[[ -z "$outside" ]] || fail "files outside /usr: $outside"

grep -qE '^- \./usr/lib/python3/dist-packages/acord/_acord\.cpython-[0-9]+-.*\.so$' "$work/list" ||
  fail "the package lacks the _acord module"

# ---- the packaged programs run --------------------------------------------------------------
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
mkdir -p "$work/meta"
cp "$source"/samples/standard/{demo.asc,REPEAT.DAT,defnames.dat} "$work/meta/"
(cd "$work/meta" && env -i PATH=/usr/bin:/bin "$usr/bin/talmek" demo.asc >/dev/null) ||
  fail "the packaged talmek exits $?"
rc=0
out=$(env -i PATH=/usr/bin:/bin "$usr/bin/acordhost" mgmt --metadata "$work/meta" GETLEVEL 2>&1) ||
  rc=$?
[[ $rc -eq 0 && "$out" == *'"Veskor"'* ]] || fail "the packaged acordhost mgmt GETLEVEL: exit $rc, $out"
# The licence: the text as in the source tree, and Debian's machine-readable copyright file.
cmp -s "$usr/share/doc/acord/LICENSE" "$source/LICENSE" || fail "usr/share/doc/acord/LICENSE is not LICENSE"
copyright=$usr/share/doc/acord/copyright
[[ "$(head -n 1 "$copyright")" == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
  fail "copyright is not in the machine-readable format"
[[ "$(grep -c '^License: Apache-2.0$' "$copyright")" -eq 2 ]] ||
  fail "copyright does not name Apache-2.0 for the files and state it"
# Stripped: the package carries no debug information.
if readelf -S "$usr/bin/acordhost" | grep -q '\.debug_info'; then
  fail "usr/bin/acordhost is not stripped"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed; work files in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "$(basename "$deb"): control fields, file list and packaged programs as expected"
