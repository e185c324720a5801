#!/usr/bin/env bash
# Runs the README's two commands, `make run` and `make check`, in a fresh
# clone of this checkout once for each toolchain a learner may have, and sums
# up what passed and what was skipped, and why. For maintainers: it takes a
# few minutes and needs the toolchains installed (Debian 12:
# apt-get install g++-11 clang-14 clang-16 clang-19 mold).
#
#   tests/toolchains/run.sh [NAME...]     default: every toolchain below
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=${TMPDIR:-/tmp}/lab-toolchains
rm -rf "$work" && mkdir -p "$work"

# name | what to set on make's command line | a command that must exist
toolchains=(
    "gcc-12|CXX=g++-12 CC=gcc-12|g++-12"
    "gcc-11|CXX=g++-11 CC=gcc-11|g++-11"
    "clang-14|CXX=clang++-14 CC=clang-14|clang++-14"
    "clang-16|CXX=clang++-16 CC=clang-16|clang++-16"
    "clang-19|CXX=clang++-19 CC=clang-19|clang++-19"
    "mold|LDFLAGS=-fuse-ld=mold|mold"
    "hardened|PATH=$here/tests/toolchains/hardened:$PATH|gcc"
)

status=0
for entry in "${toolchains[@]}"; do
    IFS='|' read -r name settings needs <<<"$entry"
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
    if ! command -v "$needs" >/dev/null; then
        echo "$name: not installed ($needs), not tried"
        continue
    fi
    dir="$work/$name"
    git clone -q "$here" "$dir"
    # Settings that are PATH changes go into the environment, the rest to make.
    env_settings=() make_settings=()
    for s in $settings; do
        case "$s" in PATH=*) env_settings+=("$s") ;; *) make_settings+=("$s") ;; esac
    done
    if (cd "$dir" && env "${env_settings[@]}" make run "${make_settings[@]}" &&
        env "${env_settings[@]}" make check "${make_settings[@]}") >"$dir.log" 2>&1; then
        result="passed"
    else
        result="FAILED (see $dir.log)"
        status=1
    fi
    # The suite runs in shards; its last line counts them all, and each
    # skipped test's reason is the line after its [ SKIPPED ] mark.
    summary=$(grep -E '^tests: [0-9]+ passed' "$dir.log" | tail -1)
    echo "$name: $result: ${summary:-no count (the suite did not finish)}"
    sed -E 's/^\[shard [0-9]+\] //' "$dir.log" | awk '/: Skipped$/ { getline; print }' | sort | uniq -c | sed 's/^/    /'
done
exit $status
