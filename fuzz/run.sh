#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang 16) and runs each for the
# given number of seconds on a scratch copy of its seed corpus, so that the
# inputs it finds stay out of the source tree. Exits non-zero when a target
# crashes, times out or runs out of memory; the log and the crashing input are
# then kept and their place is printed.
#   fuzz/run.sh <seconds>
set -euo pipefail

usage() { echo "usage: $0 <seconds>" >&2; exit 2; }
[ $# -eq 1 ] || usage
seconds=$1
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-fuzz
targets=(fuzz_timeline fuzz_config fuzz_report fuzz_timelineV2 fuzz_archive fuzz_html fuzz_bluesky
         fuzz_mastodon)

CC=clang-16 CXX=clang++-16 cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLOCKSCOPE_FUZZ=ON -DFLOCKSCOPE_TESTS=OFF -DFLOCKSCOPE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/flockscope-fuzz.XXXXXX")
status=0
for target in "${targets[@]}"; do
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -R "$repo/fuzz/corpus/$target/." "$dir/corpus/"
  if "$build/fuzz/$target" -max_total_time="$seconds" -dict="$repo/fuzz/json.dict" \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    echo "$target: no crash in ${seconds}s, ${runs:-?} executions"
  else
    status=1
    echo "$target: FAILED; log $dir/log, inputs in $dir/artifacts/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed)' "$dir/log" >&2 || true
  fi
done

if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  echo "kept $work" >&2
fi
exit "$status"
