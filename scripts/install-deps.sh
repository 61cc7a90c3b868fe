#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages that are already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libtomcrypt-dev libtommath-dev libpng-dev libpng16-16 libcurl4-openssl-dev libx11-dev
  zlib1g-dev liblzma-dev xz-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openjdk-17-jdk-headless
  xvfb x11-apps imagemagick
  python3 python3-pycryptodome libssl-dev openssl tinyproxy curl
  clang libclang-rt-14-dev llvm
  pkexec
  debootstrap
  nginx-light
)
# nginx-light: the update tests, the demo and the update benchmarks serve a
# published folder with a private nginx on 127.0.0.1 (never the system's
# service).
# debootstrap: the older-distribution stage of scripts/test.sh runs a real
# wrapper inside a Debian 11 root that it makes once per machine
# (scripts/older-distribution-root.sh).
# pkexec: an install for all users asks for administrator rights through
# /usr/bin/pkexec; the end-to-end tests bind a stand-in over that file.

# The 32-bit x86 stub (PELLOMAR_32BIT=ON): Debian's i686 cross compiler, the
# i386 multiarch -dev packages it links against, the i386 libraries the stub
# loads (libc6, libx11-6, libpng16-16, libcurl4), and qemu-user, whose qemu-i386 runs the
# 32-bit stub in the tests. Not gcc-multilib: it conflicts with the cross
# compiler.
packages+=(
  g++-i686-linux-gnu qemu-user
  libc6:i386 libx11-6:i386 libpng16-16:i386 libcurl4:i386
  libtomcrypt-dev:i386 libtommath-dev:i386 libpng-dev:i386 libcurl4-openssl-dev:i386
  libx11-dev:i386 zlib1g-dev:i386 liblzma-dev:i386
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Multiarch: the i386 packages above need the architecture enabled (once).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "[deps] enabling the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi

# Whether a package is installed: NAME for the native architecture (or an
# architecture-independent package), NAME:ARCH for another one. With i386
# enabled, dpkg-query lists a package once per installed architecture.
installed() {
  local name=${1%%:*} arch=${1#*:}
  if [ "$arch" = "$1" ]; then arch="$(dpkg --print-architecture)|all"; fi
  local status
  status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null) || return 1
  grep -qE "^install ok installed ($arch)\$" <<<"$status"
}

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "[deps] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
