#!/usr/bin/env bash
# Makes, once per machine, the root of an older desktop distribution that the
# older-distribution stage of scripts/test.sh runs a real wrapper in: Debian 11
# "bullseye" (glibc 2.31), minimal, with its own libX11, libpng and libcurl,
# the three libraries the extractor loads from a desktop. Prints the root's
# path on standard output (everything else goes to standard error).
#
# The root is kept under PELLOMAR_DISTRO_CACHE (default
# /var/cache/pellomar-bullseye), in a folder named after a digest of what it is
# made of (suite, architecture, mirror, package list), so that a changed
# package list makes a new root and every other run of the test command on the
# machine reuses it. A root is made in a temporary folder and renamed into
# place only when complete; roots of other package lists are removed then.
# Needs root and debootstrap (scripts/install-deps.sh); takes about a minute
# and 215 MB.
set -euo pipefail

suite=bullseye
arch=$(dpkg --print-architecture)
mirror=${PELLOMAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=(libx11-6 libpng16-16 libcurl4)
cache=${PELLOMAR_DISTRO_CACHE:-/var/cache/pellomar-bullseye}

key=$(printf '%s\n' "layout 1" "$suite" "$arch" "$mirror" "${packages[@]}" | sha256sum | cut -c1-16)
root="$cache/$suite-$arch-$key"
if [ -f "$root/.pellomar-root-complete" ]; then
  echo "$root"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "[distro] making $root needs root" >&2
  exit 1
fi
command -v debootstrap >/dev/null || { echo "[distro] debootstrap is not installed" >&2; exit 1; }

mkdir -p "$cache"
work=$(mktemp -d "$cache/making.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
start=$(date +%s)
echo "[distro] debootstrap $suite ($arch, ${packages[*]}) into $root" >&2
include=$(IFS=,; echo "${packages[*]}")
if ! debootstrap --variant=minbase --arch="$arch" --include="$include" "$suite" "$work/root" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log" >&2
  cat "$work/root/debootstrap/debootstrap.log" >&2 2>/dev/null || true
  exit 1
fi
# Downloaded packages are not needed once installed.
rm -rf "$work/root/var/cache/apt/archives/"*.deb
touch "$work/root/.pellomar-root-complete"

# Roots of other package lists are not used again.
for old in "$cache/$suite-$arch-"*; do
  [ -d "$old" ] && [ "$old" != "$root" ] && rm -rf --one-file-system "$old"
done
# Another run of the test command may have put the same root in place
# meanwhile: then it is used and ours goes.
[ -d "$root" ] && [ ! -f "$root/.pellomar-root-complete" ] && rm -rf --one-file-system "$root"
if ! mv -T "$work/root" "$root" 2>/dev/null && [ ! -f "$root/.pellomar-root-complete" ]; then
  echo "[distro] cannot put the root in place at $root" >&2
  exit 1
fi
echo "[distro] made in $(( $(date +%s) - start )) s: $(du -sh "$root" | cut -f1)" >&2
echo "$root"
