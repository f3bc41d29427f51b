#!/usr/bin/env bash
# Two checks on fresh Debian 12 roots made by debootstrap (minbase), as root; slow (a few
# minutes for each root and a full build in the second), so not part of `make test`:
#   1. the package: `make package` here, then `apt-get install ./acord_*.deb` in a fresh root,
#      where python3 (a recommended package) imports acord and the licence files are in place;
#   2. the README: a fresh root with git, the repository cloned into it, and the commands of
#      the README's first sh block run there one by one, as a new user copies them.
#
#   tests/install/debian_root_test.sh [WORK_DIR]     (default /tmp/acord-debian-roots)
#
# Needs debootstrap (apt-get install debootstrap) and the Debian mirror of this machine's apt
# sources. Mounts /proc and /dev/shm into each root while it is used and unmounts them at the
# end; /dev/pts is left out, so the terminal tests run where no terminal can be had.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/acord-debian-roots}
suite=bookworm
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/\?$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

[[ $(id -u) -eq 0 ]] || { echo "debian_root_test: run as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian_root_test: apt-get install debootstrap" >&2; exit 1; }

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
}
trap cleanup EXIT
# A fresh root at $1: a copy of one debootstrap run, with the mirror, name resolution, /proc
# and /dev/shm.
fresh_root() {
  local root=$1
  rm -rf "$root"
  cp -a "$work/base" "$root"
  echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mkdir -p "$root/dev/shm" && mount -t tmpfs shm "$root/dev/shm" && mounted+=("$root/dev/shm")
}
in_root() { local root=$1; shift; chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mkdir -p "$work"
if [[ ! -x "$work/base/bin/bash" ]]; then
  echo "== debootstrap --variant=minbase $suite $mirror"
  rm -rf "$work/base"
  debootstrap --variant=minbase "$suite" "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# ---- 1. the package in a fresh root ---------------------------------------------------------
echo "== make package"
(cd "$source" && make package) >"$work/package.log" 2>&1 || { tail -n 30 "$work/package.log" >&2; exit 1; }
debs=("$source"/build/default/acord_*.deb)
[[ ${#debs[@]} -eq 1 ]] || { echo "FAIL: not one .deb: ${debs[*]}" >&2; exit 1; }
root=$work/package-root
fresh_root "$root"
cp "${debs[0]}" "$root/tmp/"
echo "== apt-get install ./$(basename "${debs[0]}") in a fresh root"
in_root "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/*.deb' \
  >"$work/package-install.log" 2>&1 || { tail -n 30 "$work/package-install.log" >&2; fail "the package does not install"; }
for f in /usr/share/doc/acord/copyright /usr/share/doc/acord/LICENSE /usr/bin/acordhost; do
  [[ -e "$root$f" ]] || fail "the installed package lacks $f"
done
cmp -s "$root/usr/share/doc/acord/LICENSE" "$source/LICENSE" || fail "the installed LICENSE is not LICENSE"
rc=0
out=$(in_root "$root" sh -c 'cd /tmp && python3 -c "
import acord, acord.dask, pandas
print(acord.default_plugin())
print(\"Veskor\" in repr(acord.Host().mgmt(\"GETLEVEL\")))"' 2>&1) || rc=$?
echo "$out" | sed 's/^/   python3: /'
[[ $rc -eq 0 && "$out" == *'/usr/lib/acord/Veskor.lil'*True* ]] || fail "python3 in the root: exit $rc"
# Byte-compiled at installation by py3compile.
ls "$root"/usr/lib/python3/dist-packages/acord/__pycache__/__init__.cpython-*.pyc >/dev/null 2>&1 ||
  fail "the package's Python files were not byte-compiled"
in_root "$root" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq acord' >"$work/package-purge.log" 2>&1 ||
  fail "the package does not purge"
[[ ! -e "$root/usr/lib/python3/dist-packages/acord" ]] || fail "purging leaves usr/lib/python3/dist-packages/acord"
cleanup; mounted=()

# ---- 2. the README's commands in a fresh root with git ---------------------------------------
root=$work/readme-root
fresh_root "$root"
echo "== a fresh root with git"
in_root "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git' \
  >"$work/git.log" 2>&1 || { tail -n 30 "$work/git.log" >&2; exit 1; }
# The committed state of this repository, cloned inside the root as a user clones it.
git clone -q --bare "$source" "$root/tmp/acord.git"
in_root "$root" git clone -q /tmp/acord.git /root/acord
# The README's first sh block, each command line without its comment.
commands=$(awk '/^```sh$/ { inside = 1; next } inside && /^```/ { exit } inside' "$source/README.md" |
           sed 's/[[:space:]]*#.*$//' | sed '/^[[:space:]]*$/d')
[[ -n "$commands" ]] || { echo "FAIL: no sh block in README.md" >&2; exit 1; }
while IFS= read -r command; do
  echo "== in the root, in the clone: $command"
  start=$SECONDS
  rc=0
  in_root "$root" bash -c "cd /root/acord && $command" >"$work/readme-step.log" 2>&1 || rc=$?
  echo "   exit $rc after $((SECONDS - start)) s"
  cat "$work/readme-step.log" >>"$work/readme.log"
  if [[ $rc -ne 0 ]]; then tail -n 40 "$work/readme-step.log" >&2; fail "$command exits $rc"; break; fi
  grep -E 'tests passed|tests failed|Skipped|SKIPPED' "$work/readme-step.log" | sed 's/^/   /' || true
done <<<"$commands"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed; logs in $work" >&2
  exit 1
fi
echo "the package installs and imports in a fresh Debian root; the README's commands pass in a fresh root with git"
