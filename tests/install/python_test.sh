#!/usr/bin/env bash
# The Python package installed, imported by an interpreter that is told nothing about where
# it lies (no PYTHONPATH), and the licence files installed beside the documentation:
#   - into a virtual environment made by the build's interpreter, as its prefix: the
#     environment's own python3 imports acord and loads the plug-in installed with it;
#   - into /usr/local and /usr under a DESTDIR: the package lies in a directory that the
#     build's interpreter searches for that prefix.
#
#   python_test.sh BUILD_DIR SOURCE_DIR WORK_DIR CMAKE PYTHON
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3 cmake=$4 python=$5

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
run() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }

rm -rf "$work"
mkdir -p "$work"

# ---- a virtual environment as the prefix --------------------------------------------------
venv=$work/venv
run "$python" -m venv --without-pip "$venv" || { echo "FAIL: $python -m venv" >&2; exit 1; }
"$cmake" --install "$build" --prefix "$venv" >"$work/venv.log" || { cat "$work/venv.log" >&2; exit 1; }
rc=0
out=$(cd "$work" && run "$venv/bin/python3" -c '
import acord
print(acord.default_plugin())
print("Veskor" in repr(acord.Host().mgmt("GETLEVEL")))' 2>&1) || rc=$?
[[ $rc -eq 0 ]] || fail "the environment's python3 cannot import acord: $out"
if [[ $rc -eq 0 ]]; then
  plugin=$(sed -n 1p <<<"$out") reply=$(sed -n 2p <<<"$out")
  [[ "$plugin" -ef "$venv/lib/acord/Veskor.lil" ]] || fail "acord loads the plug-in $plugin"
  [[ "$reply" == True ]] || fail "GETLEVEL through the installed package names no Veskor module"
fi

# ---- Debian's prefixes ----------------------------------------------------------------------
search_path=$(run "$python" -c 'import sys; print("\n".join(sys.path))')
for prefix in /usr/local /usr; do
  root=$work/root$(tr / - <<<"$prefix")
  DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
  found=$(cd "$root" && find . -path '*/acord/__init__.py' | sed 's|^\.||; s|/acord/__init__.py$||')
  [[ $(wc -l <<<"$found") -eq 1 && -n "$found" ]] || { fail "$prefix: the package lies in: $found"; continue; }
  grep -qxF -e "$found" <<<"$search_path" ||
    fail "$prefix: the package lies in $found, which $python does not search ($(paste -sd' ' <<<"$search_path"))"
  [[ "$found" == "$prefix"/* ]] || fail "$prefix: the package lies outside the prefix: $found"
  # The plug-in the package names is the one installed under the same prefix.
  relative=$(sed -n 's/^PLUGIN = "\(.*\)"$/\1/p' "$root$found/acord/_paths.py")
  [[ "$root$found/acord/$relative" -ef "$root$prefix/lib/acord/Veskor.lil" ]] ||
    fail "$prefix: _paths.py names $relative"
  docs=$root$prefix/share/doc/acord
  cmp -s "$docs/LICENSE" "$source/LICENSE" || fail "$prefix: share/doc/acord/LICENSE is not LICENSE"
  grep -qx 'License: Apache-2.0' "$docs/copyright" 2>/dev/null ||
    fail "$prefix: share/doc/acord/copyright names no Apache-2.0 licence"
  head -n 1 "$docs/copyright" 2>/dev/null |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$prefix: share/doc/acord/copyright is not in the machine-readable format"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed; work files in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "the acord package imports from a virtual environment and lies where $python searches /usr/local and /usr"
