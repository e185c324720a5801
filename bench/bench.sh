#!/usr/bin/env bash
# `make bench`: what the exercise costs.
#
# Run time: the instructions a whole run of each program retires, counted by
# valgrind's callgrind (repeatable on a busy machine, unlike a clock), beside
# a program that only calls puts once with the same line, built the same way.
# Link time: linking the programs with make, beside the same link commands
# run one after another without make.
#
# The Makefile passes BUILD, PROGRAMS, COMPILE, LINK and MAKE.
set -euo pipefail

: "${BUILD:?}" "${PROGRAMS:?}" "${COMPILE:?}" "${LINK:?}" "${MAKE:=make}"
if ! command -v valgrind >/dev/null; then
    echo "make bench needs valgrind (Debian and Ubuntu: apt-get install valgrind)" >&2
    exit 1
fi

work="$BUILD/bench"
rm -rf "$work"
mkdir -p "$work"

# Instructions retired by one run, in an empty environment so that the count
# depends on nothing but the program.
instructions() {
    env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-12s %14s %14s %8s\n' program instructions "puts alone" ratio
for path in $PROGRAMS; do
    prog=$(basename "$path")
    line=$("$path")
    $COMPILE "-DLINE=\"$line\"" -o "$work/$prog-baseline.o" bench/baseline.cpp
    $LINK -o "$work/$prog-baseline" "$work/$prog-baseline.o"
    if [ "$("$work/$prog-baseline")" != "$line" ]; then
        echo "the baseline for $prog does not print the same line" >&2
        exit 1
    fi
    n=$(instructions "$path")
    base=$(instructions "$work/$prog-baseline")
    awk -v p="$prog" -v n="$n" -v b="$base" \
        'BEGIN { printf "%-12s %14d %14d %8.4f\n", p, n, b, n / b }'
done

# The shortest of five runs of a command, in milliseconds.
best_of_five() {
    local best="" start took
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        "$@" >/dev/null
        took=$(( ($(date +%s%N) - start) / 1000000 ))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}

echo
# Linking the programs from the shipped objects, as a learner's `make` does.
scratch="$work/build"
targets=$(echo "$PROGRAMS" | sed "s|$BUILD/|$scratch/|g")
"$MAKE" --no-print-directory -B -n BUILD="$scratch" $targets | grep -v '^mkdir' >"$work/commands.sh"
commands=$(grep -c . "$work/commands.sh")
"$MAKE" -s BUILD="$scratch" $targets >/dev/null     # the folder exists, the caches are warm

made=$(best_of_five "$MAKE" -s -B BUILD="$scratch" $targets)
alone=$(best_of_five sh -e "$work/commands.sh")
echo "linking the programs, best of five runs, one job at a time:"
printf '  %-44s %6d ms\n' "make -B" "$made"
printf '  %-44s %6d ms\n' "its $commands link commands alone" "$alone"

echo
# lab explain on phase4_prog and its objects, beside what a learner would run
# otherwise to see the same: readelf -a and objdump -dr on each of the files.
# Instructions retired, counted as above; lab's run should cost at most theirs.
if [ -x "$BUILD/lab" ]; then
    program="$BUILD/phase4_prog"
    files=$("$MAKE" -s -n -B --no-print-directory BUILD="$BUILD" "$program" |
            awk -v p="$program" '$0 ~ " -o " p "( |$)" { for (i = 1; i <= NF; i++) if ($i ~ /\.o$/) printf "%s ", $i }')
    counted() {
        env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    # shellcheck disable=SC2086 # the objects are words
    lab_count=$(counted "$BUILD/lab" explain "$program" $files)
    tools_count=0
    for f in "$program" $files; do
        tools_count=$((tools_count + $(counted "$(command -v readelf)" -a "$f") + $(counted "$(command -v objdump)" -dr "$f")))
    done
    echo "explaining phase4_prog, instructions:"
    printf '  %-44s %12d\n' "lab explain" "$lab_count"
    printf '  %-44s %12d\n' "readelf -a and objdump -dr on its $(( $(echo $files | wc -w) + 1 )) files" "$tools_count"
    awk -v l="$lab_count" -v t="$tools_count" 'BEGIN { printf "  %-44s %12.2f\n", "ratio (at most 1)", l / t }'
else
    echo "explaining phase4_prog: not measured, $BUILD/lab is not built"
fi
