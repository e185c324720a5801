#!/usr/bin/env bash
# `make bench`: what the exercise costs.
#
# Run time: the instructions a whole run of each program retires, counted by
# valgrind's callgrind (repeatable on a busy machine, unlike a clock), beside
# a program that only calls puts once with the same line, built the same way.
# Link time: linking the programs with make, beside the same link commands
# run one after another without make.
#
# The Makefile passes BUILD, PROGRAMS, COMPILE, LINK and MAKE, and the
# exercise's modules and link order as its recipes give them: MODULE_SOURCES
# (main/main.cpp ...) and LINK_ORDER ("PROGRAM OBJECT...;" for each program).
set -euo pipefail

: "${BUILD:?}" "${PROGRAMS:?}" "${COMPILE:?}" "${LINK:?}" "${MAKE:=make}" "${MODULE_SOURCES:?}" "${LINK_ORDER:?}"
if ! command -v valgrind >/dev/null; then
    echo "make bench needs valgrind (Debian and Ubuntu: apt-get install valgrind)" >&2
    exit 1
fi

work="$BUILD/bench"
rm -rf "$work"
mkdir -p "$work"

# Instructions retired by one run of a command, its output dropped, in an
# empty environment so that the count depends on nothing but the command.
instructions() {
    env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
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

# explain_cost TITLE PROGRAM OBJECT...: the instructions of lab explain on
# them, beside readelf -aW and objdump -dr on each file, and the ratio.
explain_cost() {
    local title=$1 lab_count tools_count=0 f
    shift
    lab_count=$(instructions "$BUILD/lab" explain "$@")
    for f in "$@"; do
        tools_count=$((tools_count + $(instructions "$(command -v readelf)" -aW "$f") + $(instructions "$(command -v objdump)" -dr "$f")))
    done
    echo "$title, instructions:"
    printf '  %-44s %12d\n' "lab explain" "$lab_count"
    printf '  %-44s %12d\n' "readelf -aW and objdump -dr on its $# files" "$tools_count"
    awk -v l="$lab_count" -v t="$tools_count" 'BEGIN { printf "  %-44s %12.2f\n", "ratio (at most 1)", l / t }'
}

echo
# lab explain on phase4_prog and its objects, beside what a learner would run
# otherwise to see the same: readelf -a and objdump -dr on each of the files.
# Instructions retired, counted as above; lab's run should cost at most theirs.
if [ -x "$BUILD/lab" ]; then
    program="$BUILD/phase4_prog"
    files=$("$MAKE" -s -n -B --no-print-directory BUILD="$BUILD" "$program" |
            awk -v p="$program" '$0 ~ " -o " p "( |$)" { for (i = 1; i <= NF; i++) if ($i ~ /\.o$/) printf "%s ", $i }')
    # shellcheck disable=SC2086 # the objects are words
    explain_cost "explaining phase4_prog" "$program" $files
else
    echo "explaining phase4_prog: not measured, $BUILD/lab is not built"
fi

echo
# lab explain on a real library's objects: the members of zlib's archive,
# linked whole with a small program, beside readelf -a and objdump -dr on
# the same files. Instructions retired, as above; at most theirs.
zlib_archive=/usr/lib/x86_64-linux-gnu/libz.a
if [ -x "$BUILD/lab" ] && [ -f "$zlib_archive" ] && command -v gcc >/dev/null; then
    zlib="$work/zlib"
    mkdir -p "$zlib"
    (cd "$zlib" && ar x "$zlib_archive")
    gcc -O2 -c -o "$zlib/0main.o" bench/zlib_main.c
    zlib_objects=$(ls "$zlib"/*.o | sort)
    # shellcheck disable=SC2086 # the objects are words
    gcc -o "$zlib/prog" $zlib_objects
    # shellcheck disable=SC2086
    if ! "$BUILD/lab" explain "$zlib/prog" $zlib_objects >"$zlib/report.txt"; then
        echo "lab explain could not explain the zlib link: see $zlib/report.txt" >&2
        exit 1
    fi
    # shellcheck disable=SC2086
    explain_cost "explaining a program linked with zlib's $(( $(echo $zlib_objects | wc -w) - 1 )) objects ($(tail -n 1 "$zlib/report.txt" | sed "s/\.$//"))" \
        "$zlib/prog" $zlib_objects
else
    echo "explaining zlib's objects: not measured (it needs $BUILD/lab, gcc and $zlib_archive from zlib1g-dev)"
fi

echo
# lab explain on a large link with debug information (-g): 24 files of 40
# functions each, generated here, whose .debug_* sections hold most of the
# relocations; beside readelf -aW and objdump -dr on the same files.
if [ -x "$BUILD/lab" ] && command -v gcc >/dev/null; then
    debug="$work/debug"
    mkdir -p "$debug"
    for f in $(seq 1 24); do
        {
            echo "#include <stdio.h>"
            echo "struct point$f { int x, y; const char *name; };"
            for g in $(seq 1 40); do
                echo "static struct point$f p${f}_$g = { $g, $f, \"point $f.$g\" };"
                echo "int f${f}_$g(int n) { p${f}_$g.x += n; printf(\"%s %d\\n\", p${f}_$g.name, p${f}_$g.x); return p${f}_$g.y + n; }"
            done
        } >"$debug/f$f.c"
        gcc -g -O1 -c -o "$debug/f$f.o" "$debug/f$f.c"
    done
    echo "int f1_1(int); int main(void) { return f1_1(1) != 2; }" >"$debug/main.c"
    gcc -g -O1 -c -o "$debug/main.o" "$debug/main.c"
    debug_objects="$debug/main.o $(ls "$debug"/f*.o | sort -V | tr '\n' ' ')"
    # shellcheck disable=SC2086 # the objects are words
    gcc -o "$debug/prog" $debug_objects
    # shellcheck disable=SC2086
    if ! "$BUILD/lab" explain "$debug/prog" $debug_objects >"$debug/report.txt"; then
        echo "lab explain could not explain the -g link: see $debug/report.txt" >&2
        exit 1
    fi
    # shellcheck disable=SC2086
    explain_cost "explaining a -g link of 25 files ($(tail -n 1 "$debug/report.txt" | sed "s/\.$//"))" \
        "$debug/prog" $debug_objects
else
    echo "explaining a -g link: not measured (it needs $BUILD/lab and gcc)"
fi

echo
# lab check and lab explain on the largest hostile objects: symbol-name
# bombs of 1 MiB, the most a learner's file may be, made by
# tests/fixtures/name_bomb.c (COUNT symbols sharing one name of LENGTH
# bytes, or named by its tails). Peak memory (of lab and what it ran), time
# and report of one run each, measured from outside by bench/peak.c; the
# aim is at most 256 MiB, 2 s and 64 KiB for any file a learner can hand in.
bench_hostile() {
    local lab="$BUILD/lab" hostile="$work/hostile" table target
    mkdir -p "$hostile"
    cc -O2 -o "$hostile/name_bomb" tests/fixtures/name_bomb.c
    cc -O2 -o "$hostile/peak" bench/peak.c
    table=$("$lab" variant --manifest | sed -n 's/^phase3_table_name=//p')
    target=$("$lab" variant --manifest | sed -n 's/^target=//p')
    echo "lab on symbol-name bombs of 1 MiB (aim: at most 256 MiB, 2000 ms, 65536 bytes):"
    printf '  %-58s %9s %8s %9s %5s\n' "" "peak" "time" "report" "exit"
    row() {   # TITLE COMMAND...: one run, measured
        local title=$1
        shift
        read -r kib ms bytes status < <("$hostile/peak" "$@")
        printf '  %-58s %5d MiB %5d ms %9d %5d\n' "$title" $((kib / 1024)) "$ms" "$bytes" "$status"
    }
    while read -r count length kind what; do
        [ -n "$count" ] || continue
        bomb="$hostile/$kind-$count-$length.o"
        "$hostile/name_bomb" "$bomb" "$count" "$length" "$table" "$kind"
        row "check: $what" "$lab" check 3 "$bomb" --line "$target" --objects "$PWD/objects"
        if [ "$kind" = local ]; then
            $LINK -o "$hostile/prog" objects/main.o objects/phase3.o "$bomb"
            row "explain, linked: $what" "$lab" explain "$hostile/prog" objects/main.o objects/phase3.o "$bomb"
        else
            row "explain: $what" "$lab" explain "$BUILD/phase3_prog" objects/main.o objects/phase3.o "$bomb"
        fi
    done <<'EOF'
21800 500000 global 21,800 globals sharing a name of 500,000 bytes
21800 500000 tails 21,800 globals named by its tails
40000 110 global 40,000 globals sharing a name of 110 bytes
40000 110 local 40,000 locals sharing a name of 110 bytes
EOF
}
if [ -x "$BUILD/lab" ] && command -v cc >/dev/null; then
    bench_hostile
else
    echo "lab on hostile objects: not measured, it needs $BUILD/lab and cc"
fi

echo
# lab explain where an object's sections must be found by their bytes: 1,000
# sections of records (48 zero bytes, a relocated pointer, a tag), linked
# beside 2 MB of zeros into a program whose symbols are stripped. A search
# led by the zeros would check every place they occur; instructions, as
# above, beside readelf -aW and objdump -dr on the two files.
if [ -x "$BUILD/lab" ] && command -v gcc >/dev/null && command -v strip >/dev/null; then
    records="$work/records"
    mkdir -p "$records"
    awk 'BEGIN {
        print "struct rec { long zeros[6]; const char *name; char tag[12]; };"
        for (i = 0; i < 1000; i++)
            printf "__attribute__((section(\".rodata.rec_%d\"), used)) const struct rec r%d = {{0}, \"n%d\", \"t%08d\"};\n", i, i, i, i
        print "const char pad[2000000] = {1};"
        print "int main(int c, char **v) { (void)v; return pad[c] < 0; }"
    }' >"$records/records.c"
    gcc -O2 -fno-pie -c -o "$records/records.o" "$records/records.c"
    gcc -no-pie -o "$records/prog" "$records/records.o"
    strip -K main -o "$records/stripped" "$records/prog"
    explain_cost "explaining 1,000 sections found by their bytes in a stripped 2 MB program" \
        "$records/stripped" "$records/records.o"
else
    echo "explaining 1,000 sections found by their bytes: not measured (it needs $BUILD/lab, gcc and strip)"
fi

# "wall-ms cpu-ms" of one run of a command.
measure() {
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null; } 2>&1 | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }'
}
best() {   # the faster of two "wall cpu" lines
    sort -n | head -n 1
}
# Runs two commands twice each, in turn; sets a, a_cpu and b, b_cpu to the
# faster run of each.
faster_of_two() {
    { measure "$1"; measure "$2"; measure "$1"; measure "$2"; } >"$work/times"
    read -r a a_cpu < <(sed -n '1p;3p' "$work/times" | best)
    read -r b b_cpu < <(sed -n '2p;4p' "$work/times" | best)
}
# table TITLE LIMIT LABEL_A A A_CPU LABEL_B B B_CPU: the two, and A / B.
table() {
    echo "$1:"
    printf '  %-48s %8s %8s\n' "" "clock" "cpu"
    printf '  %-48s %5d ms %5d ms\n' "$3" "$4" "$5"
    printf '  %-48s %5d ms %5d ms\n' "$6" "$7" "$8"
    awk -v m="$4" -v a="$7" -v mc="$5" -v ac="$8" -v limit="$2" \
        'BEGIN { printf "  %-48s %8.2f %8.2f\n", "ratio (at most " limit ")", m / a, mc / ac }'
}

echo
# Making the handouts of a class (lab class): BENCH_CLASS learners (300 by
# default), beside the compile and link commands alone that make the same
# objects and programs from the same sources, run by make with no work of
# its own; both two jobs at a time, for the two cores. Each is run twice,
# in turn, and the faster run counts; the processor time (user + system, of
# every process) is shown too, being steadier than the clock on a busy
# machine.
bench_class() {
    local lab="$BUILD/lab" size="${BENCH_CLASS:-300}" class="$work/class"
    awk -v n="$size" 'BEGIN { print "id,name"; for (i = 0; i < n; i++) printf "%010d,Learner %d\n", 1000000000 + 33331 * i, i }' \
        >"$work/class.csv"
    make_class() {
        rm -rf "$class"
        "$lab" class --csv "$work/class.csv" --seed bench-class-seed --out "$class" --jobs 2 >/dev/null
    }
    make_class     # the sources the commands alone compile

    compile=$("$MAKE" -s --no-print-directory compile-command CXXFLAGS= BUILD="$work/compile")
    link=$("$MAKE" -s --no-print-directory link-command LDFLAGS=)
    alone_dir="$work/alone"
    {
        echo "all:"
        for variant in "$class"/variants/*/; do
            out="$alone_dir/$(basename "$variant")"
            mkdir -p "$out"
            for source in $MODULE_SOURCES; do
                object="$out/$(basename "$source" .cpp).o"
                printf 'all: %s\n%s:\n\t%s -o $@ %s\n' "$object" "$object" "$compile" "${variant}src/$source"
            done
            while read -r program linked; do
                [ -n "$program" ] || continue
                objects=$(for o in $linked; do printf '%s ' "$out/$(basename "$o")"; done)
                printf 'all: %s\n%s: %s\n\t%s -o $@ $^\n' "$out/$(basename "$program")" \
                    "$out/$(basename "$program")" "$objects" "$link"
            done <<<"$(tr ';' '\n' <<<"$LINK_ORDER")"
        done
    } >"$work/alone.mk"
    commands_alone() { "$MAKE" -s -B -j2 -f "$work/alone.mk"; }

    faster_of_two make_class commands_alone
    commands=$(grep -c '^	' "$work/alone.mk")
    table "making the handouts of a class of $size, two jobs at a time (faster of two runs)" 1.2 \
        "lab class (variants, their checks, handouts)" "$a" "$a_cpu" \
        "its $commands compile and link commands alone" "$b" "$b_cpu"
}

# Grading the class made above, every learner handing in all five tasks
# (their unchanged objects for tasks 1, 2 and 4, a C table and a C phase
# module for tasks 3 and 5, so that every check compiles, links and runs):
# lab grade beside the lab check runs it makes, alone; then beside itself
# with --no-sandbox. Two jobs at a time, faster of two runs each, in turn.
bench_grade() {
    local lab="$BUILD/lab" class="$work/class" subs="$work/submissions"
    rm -rf "$subs"
    for variant in "$class"/variants/*/; do
        id=$(basename "$variant")
        mkdir -p "$subs/$id"
        cp "$variant/phase1.o" "$subs/$id/task1.o"
        cp "$variant/phase2.o" "$subs/$id/task2.o"
        cp "$variant/phase4.o" "$subs/$id/task4.o"
        table=$(sed -n "s/^phase3_table_name=//p" "$variant/variant.txt")
        printf 'char %s[256] = { [48] = 49 };\n' "$table" >"$subs/$id/task3.c"
        printf '#include <stdio.h>\nvoid do_phase(void) { puts("%s"); }\nvoid (*phase)(void) = do_phase;\n' "$id" \
            >"$subs/$id/task5.c"
    done
    grade() { rm -f "$work/results.csv" "$work"/results-*; "$lab" grade --class "$class" --submissions "$subs" --out "$work/results.csv" --jobs 2 "$@" 2>/dev/null; }

    # The lab check runs lab grade makes, alone: the same words, from the
    # same folder, two at a time, run by make with no work of its own.
    local printed="$work/printed"
    mkdir -p "$printed"
    {
        echo "all:"
        for variant in "$class"/variants/*/; do
            id=$(basename "$variant")
            target=$(sed -n "s/^target=//p" "$variant/variant.txt")
            for task in 1 2 3 4 5; do
                file=$(cd "$subs" && ls "$id"/task$task.*)
                printf 'all: %s-%s\n%s-%s:\n\t@cd %s && %s check %s %s --line %s --variant %s --sandbox --save-output %s >/dev/null 2>&1 || true\n' \
                    "$id" "$task" "$id" "$task" "$subs" "$(realpath "$lab")" "$task" "$file" "$target" \
                    "$(realpath "$variant")" "$printed/$id-$task"
            done
        done
    } >"$work/checks.mk"
    checks_alone() { "$MAKE" -s -B -j2 -f "$work/checks.mk"; }

    faster_of_two grade checks_alone
    local graded=$a graded_cpu=$a_cpu
    echo
    table "grading the class, $(find "$subs" -type f | wc -l) files, two jobs at a time (faster of two runs)" 1.1 \
        "lab grade (sandboxed; results, scores, copies)" "$graded" "$graded_cpu" \
        "its $(grep -c '^	' "$work/checks.mk") lab check runs alone" "$b" "$b_cpu"

    # The sandbox's own cost: the same grading with --no-sandbox. A check
    # makes one sandbox to compile a source and one to link and run the
    # program (7 a learner here); its CPU time is partly missed, as the
    # processes inside a sandbox are not all counted to lab's.
    { measure grade --no-sandbox; measure grade --no-sandbox; } >"$work/times"
    read -r bare bare_cpu < <(best <"$work/times")
    echo
    table "the sandbox's cost, grading the same class of $(ls "$subs" | wc -l) (faster of two runs)" 1.3 \
        "lab grade, sandboxed (compile; link and run)" "$graded" "$graded_cpu" \
        "lab grade --no-sandbox" "$bare" "$bare_cpu"
}

if [ -x "$BUILD/lab" ] && "$BUILD/lab" variant --manifest >/dev/null 2>&1; then
    bench_class
    if command -v bwrap >/dev/null; then
        bench_grade
    else
        echo "grading a class: skipped, bwrap is not installed (apt-get install bubblewrap)"
    fi
else
    echo "making a class's handouts: skipped, $BUILD/lab is not built"
fi

echo
# Building lab from nothing, as `make lab` does on a fresh clone: the
# processor seconds of the whole build (every compile, on every processor)
# and of its costliest files, each compile timed through a wrapper of the
# compiler. Aim: at most 90 s of processor time. Processor time, not the
# clock, so that a busy machine changes it little.
bench_lab_build() {
    local fresh="$work/lab-build" wrapper="$work/timed-c++" log="$work/compile-times"
    rm -rf "$fresh" "$log"
    cat >"$wrapper" <<WRAPPER
#!/usr/bin/env bash
# Runs the compiler and appends "cpu-seconds output" to $log.
out=-; prev=
for a in "\$@"; do [ "\$prev" = -o ] && out=\$a; prev=\$a; done
TIMEFORMAT='%U %S'
exec 3>&2 4>&1
took=\$( { time ${CXX:-g++} "\$@" 2>&3 >&4; } 2>&1 )
status=\$?
echo "\$took \$out" | awk '{ printf "%.2f %s\n", \$1 + \$2, \$3 }' >>"$log"
exit \$status
WRAPPER
    chmod +x "$wrapper"
    local TIMEFORMAT='%R %U %S' took
    took=$({ time "$MAKE" -s --no-print-directory lab BUILD="$fresh" CXX="$wrapper" >/dev/null; } 2>&1 | tail -n 1)
    echo "building lab from nothing (make lab, $(nproc) processors; aim: at most 90 s of processor time):"
    awk '{ printf "  %-44s %6.1f s\n  %-44s %6.1f s\n", "processor time", $2 + $3, "clock", $1 }' <<<"$took"
    echo "  its costliest files, processor time:"
    sort -rn "$log" | head -n 5 | awk -v d="$fresh/lab.d/" '{ sub(d, "", $2); printf "    %-42s %6.1f s\n", $2, $1 }'
}
if [ -x "$BUILD/lab" ]; then
    bench_lab_build
else
    echo "building lab from nothing: skipped, lab does not build here (make lab says why)"
fi
