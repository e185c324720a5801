#!/usr/bin/env bash
# Runs the test binary in SHARDS processes at once, as `make check` does: each
# shard runs its part of the tests (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX) in a scratch folder of its own, so that no two shards
# share a class, a link or a work folder. Each test's result is shown as it
# comes, marked with its shard; at the end, the whole output of every test
# that failed or was skipped, and one closing line of counts.
#
#   tests/shards.sh SHARDS TEST_BINARY [ARGUMENTS...]
#
# The scratch folders are EXERCISE_SCRATCH/shardN (by default
# EXERCISE_BUILD/tests/shardN), and each shard's whole output is kept there
# as log.
set -uo pipefail
shards=$1 binary=$2
shift 2
scratch=${EXERCISE_SCRATCH:-${EXERCISE_BUILD:-build}/tests}

for ((i = 0; i < shards; i++)); do
    dir=$scratch/shard$i
    mkdir -p "$dir"
    rm -f "$dir/status"
    {
        GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i EXERCISE_SCRATCH=$dir "$binary" "$@" >"$dir/log" 2>&1
        echo $? >"$dir/status"
    } &
done

# What each shard has done so far, shown as it happens: one line a test.
shown=()
for ((i = 0; i < shards; i++)); do shown[i]=0; done
report_progress() {
    for ((i = 0; i < shards; i++)); do
        local log=$scratch/shard$i/log
        [ -f "$log" ] || continue
        local lines
        lines=$(grep -E '^\[ +(OK|FAILED|SKIPPED) +\] .*\([0-9]+ ms\)$' "$log")
        local n
        n=$(printf '%s' "$lines" | grep -c '^')
        if [ "$n" -gt "${shown[i]}" ]; then
            printf '%s\n' "$lines" | sed -n "$((shown[i] + 1)),\$p" | sed "s/^/[shard $i] /"
            shown[i]=$n
        fi
    done
}
while [ -n "$(jobs -rp)" ]; do
    report_progress
    sleep 1
done
wait
report_progress

# The whole output of each test that failed or was skipped, from its RUN line.
passed=0 failed=0 skipped=0 status=0
for ((i = 0; i < shards; i++)); do
    dir=$scratch/shard$i
    awk -v shard="$i" '
        /^\[ RUN      \] / { block = $0 "\n"; next }
        /^\[  (FAILED  |SKIPPED )\] .*\([0-9]+ ms\)$/ { printf "---- shard %s\n%s%s\n", shard, block, $0; block = ""; next }
        { block = block $0 "\n" }' "$dir/log"
    passed=$((passed + $(grep -cE '^\[       OK \] .*\([0-9]+ ms\)$' "$dir/log")))
    failed=$((failed + $(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$dir/log")))
    skipped=$((skipped + $(grep -cE '^\[  SKIPPED \] .*\([0-9]+ ms\)$' "$dir/log")))
    code=$(cat "$dir/status" 2>/dev/null || echo "none")
    if [ "$code" != 0 ]; then
        status=1
        if ! grep -qE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$dir/log"; then
            # Ended without a failed test: it crashed, or could not start.
            failed=$((failed + 1))
            echo "---- shard $i: $binary ended with status $code before it finished; the end of its output ($dir/log):"
            tail -n 40 "$dir/log"
        fi
    fi
done
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit $status
