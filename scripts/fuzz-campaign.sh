#!/usr/bin/env bash
# Runs the libFuzzer targets (fuzz/README.md), one after the other.
#
#   scripts/fuzz-campaign.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 600); the targets named, or all of them.
# Configures and builds the fuzz build (clang, build-fuzz, or the folder in
# PELLOMAR_FUZZ_BUILD), makes the seed corpora, then runs each target on its
# seeds and on its working corpus, <build>/fuzz/work/<target>, which keeps
# what earlier runs found. A crash, leak, timeout (10 s per input) or use of
# more than 2 GB is saved as <build>/fuzz/artifacts/<target>/<kind>-<hash>
# and fails the campaign; reproduce it with
#   <build>/fuzz/<target> <build>/fuzz/artifacts/<target>/<file>
# Prints each target's executions and executions per second.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
all_targets=(fuzz_wrapper_sections fuzz_archive_entry fuzz_archive fuzz_launch_file fuzz_lso_file
             fuzz_field_reader fuzz_codecs fuzz_png fuzz_version_file fuzz_manifest)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi

build=${PELLOMAR_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

echo "[fuzz] configuring and building $build"
# PELLOMAR_WERROR=ON (scripts/test.sh sets it) makes clang's warnings errors.
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DPELLOMAR_FUZZ=ON \
  -DPELLOMAR_TESTS=OFF -DPELLOMAR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLOMAR_WERROR="${PELLOMAR_WERROR:-OFF}" >/dev/null
# Everything, not only the targets: the whole project must build with clang
# and the fuzzing instrumentation.
cmake --build "$build" -j "$jobs"
cmake --build "$build" --target fuzz-corpora

# Sanitizer reports with symbols; libFuzzer itself stops at the first fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi

fuzz_dir="$build/fuzz"
failed=()
summary=()
for t in "${targets[@]}"; do
  binary="$fuzz_dir/$t"
  [ -x "$binary" ] || { echo "[fuzz] no such target: $t" >&2; exit 2; }
  work="$fuzz_dir/work/$t"
  artifacts="$fuzz_dir/artifacts/$t"
  log="$fuzz_dir/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f fuzz/dicts/$t.dict ]; then options+=(-dict=fuzz/dicts/$t.dict); fi

  echo "[fuzz] $t for $seconds s"
  status=0
  "$binary" "${options[@]}" "$work" "$fuzz_dir/corpora/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  corpus=$(find "$work" -type f | wc -l)
  summary+=("$(printf '%-24s %12s execs %8s execs/s %6s inputs in its corpus  %s' "$t" "${execs:-?}" \
    "${rate:-?}" "$corpus" "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (status $status)")")")
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    echo "[fuzz] $t FAILED with status $status; the end of $log:" >&2
    grep -v '^#[0-9]' "$log" | tail -n 60 >&2
  fi
done

echo "[fuzz] summary (working corpora in $fuzz_dir/work, logs in $fuzz_dir/logs):"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "[fuzz] FAILED: ${failed[*]}; inputs in $fuzz_dir/artifacts/<target>/" >&2
  exit 1
fi
