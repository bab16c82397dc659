#!/usr/bin/env bash
# Runs each fuzz target of a FUZZ=ON build for a while, then merges what it
# found that adds coverage into the saved corpus (tests/fuzz/corpus/<target>),
# which every test run replays.
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS]     (make fuzz FUZZ_SECONDS=600)
#
# A crash or a failed check stops with the input saved under
# BUILD_DIR/fuzz-artifacts/ and the fuzzer's report; replay it with
#   BUILD_DIR/tests/fuzz/<target> BUILD_DIR/fuzz-artifacts/<file>
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(fuzz_table fuzz_form)

export QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8 LC_ALL= LC_COLLATE=
# Qt and ICU keep caches for the life of the process; they are not leaks of ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

mkdir -p "$build/fuzz-artifacts"
summary=()
for t in "${targets[@]}"; do
  saved="$root/tests/fuzz/corpus/$t"
  work="$build/fuzz-corpus/$t"
  log="$build/fuzz-artifacts/$t.log"
  dict=()
  [ -f "$root/tests/fuzz/$t.dict" ] && dict=(-dict="$root/tests/fuzz/$t.dict")
  mkdir -p "$work"
  echo "== $t: ${seconds}s"
  if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -detect_leaks=0 "${dict[@]}" -artifact_prefix="$build/fuzz-artifacts/$t-" "$work" "$saved" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$t failed; the input is in $build/fuzz-artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  before=$(ls "$saved" | wc -l)
  # Edges only (no hit counts): the saved corpus takes what reaches new code.
  "$build/tests/fuzz/$t" -merge=1 -use_counters=0 -detect_leaks=0 "$saved" "$work" >>"$log" 2>&1
  after=$(ls "$saved" | wc -l)
  summary+=("$t: ${runs:-?} executions, $((after - before)) new corpus entries ($after saved)")
done
printf '%s\n' "${summary[@]}"
