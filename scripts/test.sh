#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, a real wrapper on
# an older distribution, the 32-bit x86 stub with the end-to-end tests run on
# it, the AddressSanitizer + UndefinedBehaviorSanitizer build, then the
# Release build a packager makes.
# Every build here treats warnings as errors (PELLOMAR_WERROR, off by
# default). Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-sources.sh

jobs=$(nproc)

echo "== build (RelWithDebInfo) =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOMAR_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== older distribution: a real wrapper on Debian 11 (glibc 2.31) =="
# The glibc floor (README.md): the extractor, lzma32 and the probe of the
# floor run inside a Debian 11 root with that distribution's own libX11,
# libpng and libcurl (tests/e2e/older_distribution_test.cpp). The root is made
# once per machine and kept under /var/cache/pellomar-bullseye.
older_start=$(date +%s)
older_root=$(bash scripts/older-distribution-root.sh)
PELLOMAR_E2E_OLDER_ROOT="$older_root" PELLOMAR_E2E_SPLASH_SHOT="$PWD/build/older-distribution-splash.png" \
  ctest --test-dir build -L distro --output-on-failure -j "$jobs"
echo "== older-distribution stage: $(( $(date +%s) - older_start )) s =="

echo "== build (32-bit x86 stub) and the end-to-end tests on it =="
# The 32-bit extractor and lzma32 (build32/bin), then every end-to-end test of
# the 64-bit build again, with wrappers whose stub is the 32-bit extractor
# (tests/e2e/harness.cpp reads the PELLOMAR_E2E_* settings; README.md).
stage32_start=$(date +%s)
cmake -S . -B build32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOMAR_32BIT=ON \
  -DPELLOMAR_WERROR=ON
cmake --build build32 -j "$jobs" --target pellomar-extractor lzma32 pellomar-update glibc_floor_probe
export PELLOMAR_E2E_STUB="$PWD/build32/bin/pellomar-extractor"
# The 32-bit stub runs under qemu-i386, so that the stage does not depend on
# the kernel running 32-bit programs itself. Set PELLOMAR_E2E_LAUNCHER to an
# empty value to start it directly instead.
export PELLOMAR_E2E_LAUNCHER="${PELLOMAR_E2E_LAUNCHER-$(command -v qemu-i386)}"
# The probe of the glibc floor, linked like the 32-bit binaries (their link
# already checked that they need no glibc newer than the floor).
${PELLOMAR_E2E_LAUNCHER:+"$PELLOMAR_E2E_LAUNCHER"} build32/bin/glibc_floor_probe
# The 32-bit native updater, linked like the stub (its link checked the same
# floor), answers as the 64-bit one does. The end-to-end tests keep the 64-bit
# one in the shipped updater: the JVM starts it directly, without qemu.
${PELLOMAR_E2E_LAUNCHER:+"$PELLOMAR_E2E_LAUNCHER"} build32/bin/pellomar-update --version
# The wrappers embed the 32-bit lzma32 too when the kernel can start it: the
# stub starts lzma32 itself, which qemu-i386 does not follow, and
# pellomar-wrap compresses with the lzma32 it embeds. Otherwise they keep the
# 64-bit one.
native32=0
build32/bin/lzma32 >/dev/null 2>&1 || native32=$?  # no arguments: its usage, status 2
if [ "$native32" -eq 2 ]; then
  export PELLOMAR_E2E_LZMA32="$PWD/build32/bin/lzma32"
else
  echo "(this kernel does not start 32-bit programs: the wrappers embed the 64-bit lzma32)"
fi
ctest --test-dir build -L e2e --output-on-failure -j "$jobs"
unset PELLOMAR_E2E_STUB PELLOMAR_E2E_LAUNCHER PELLOMAR_E2E_LZMA32
echo "== 32-bit stage: $(( $(date +%s) - stage32_start )) s =="

echo "== build (ASan + UBSan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON \
  -DPELLOMAR_BENCHMARKS=OFF -DPELLOMAR_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== build (Release, as a packager builds it) =="
# The default configuration of a packager's build (tests and benchmarks
# included), at -O3, where GCC finds things it does not at -O2; the unit tests
# then run on that code. About two minutes.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_WERROR=ON
cmake --build build-release -j "$jobs"
ctest --test-dir build-release -L unit --output-on-failure -j "$jobs"

echo "== fuzzing (libFuzzer, 20 s per target) =="
# Every reader of outside data under libFuzzer with the address and
# undefined-behaviour sanitizers (clang, build-fuzz; fuzz/README.md): a crash,
# leak, timeout or runaway memory in any target fails the stage.
# scripts/fuzz-campaign.sh SECONDS runs the same targets for longer.
PELLOMAR_WERROR=ON bash scripts/fuzz-campaign.sh 20
