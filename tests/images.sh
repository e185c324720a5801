#!/usr/bin/env bash
# make images: the lab's three container images, built for real from a clean
# minimal Debian root, and run as their platforms run them:
#
#   gradescope    the setup.sh that lab autograder writes, run as root in the
#                 root with the zip's files in /autograder/source; then
#                 /autograder/run_autograder on right, wrong, missing, hostile
#                 and unknown submissions, each in a fresh container, as root,
#                 with no network and no user namespaces (a chroot).
#   prairielearn  the image lab autograder's Dockerfile builds, FROM the root;
#                 then the question's entrypoint on the same submissions,
#                 laid out in /grade.
#   learner       the checkout's Dockerfile: make run builds nothing more, a
#                 task done with dd passes lab check; and the same with a
#                 checkout mounted on /lab, as .devcontainer/ opens it; then
#                 a learner's handout's Dockerfile, and their task 1 done on
#                 their own objects (mine/) passes lab check --variant mine.
#
# Each results.json is held to the fields and types the platform documents.
# No image registry is needed: the root comes from Debian's mirror through
# mmdebstrap, kept in $LAB_IMAGES_CACHE (default /var/cache/lab-images) so
# that a rerun does not fetch it again, and imported into buildah's storage.
# IMAGES names which to make (default: all three, in that order); WITHOUT=
# PACKAGE leaves that package out of what the Gradescope setup.sh installs,
# as if packages.txt lacked it, to see the failure name it. Run as
# root (buildah's chroot isolation). When an image lacks a package,
# the failure names it: the build's error, read back to the package on this
# machine (dpkg -S), which packages.txt must then list.
set -euo pipefail

cd "$(dirname "$0")/.."
checkout=$PWD
BUILD=${BUILD:-build}
lab=$checkout/$BUILD/lab
work=$checkout/$BUILD/images
cache=${LAB_IMAGES_CACHE:-/var/cache/lab-images}
suite=bookworm
run_id=$$
parts=" ${IMAGES:-gradescope prairielearn learner} "
for part in $parts; do
    case " gradescope prairielearn learner " in *" $part "*) ;; *) echo "make images: IMAGES=$part: the images are gradescope, prairielearn and learner" >&2; exit 2 ;; esac
done
containers=()
images=()

step() { echo "make images: [$(date +%T)] $*"; }
fail() { echo "make images: FAILED: $*" >&2; exit 1; }
cleanup() {
    for c in "${containers[@]}"; do buildah rm "$c" >/dev/null 2>&1 || true; done
    for i in "${images[@]}"; do buildah rmi "$i" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "buildah's chroot isolation needs root: run make images as root (CI runs it as root)"
[ -x "$lab" ] || fail "$lab is not built: run make lab first"
for tool in mmdebstrap buildah jq unshare; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run bash tests/setup.sh \"make images\" images"
done
rm -rf "$work"
mkdir -p "$work" "$cache"

# ---- What an image lacked, named ------------------------------------------
# Reads a failed build's log for a missing header or command, and names the
# package that gives it on this machine (which has every package the tests
# need), or the package apt could not find.
name_missing() {   # name_missing LOG
    local log=$1 found=0 what file pkg
    while read -r what; do
        for file in "/usr/include/$what" "/usr/include/x86_64-linux-gnu/$what"; do
            [ -e "$file" ] || continue
            pkg=$(dpkg -S "$file" 2>/dev/null | head -1 | cut -d: -f1)
            [ -n "$pkg" ] && { echo "  the image lacks $pkg, which gives <$what>: list it in packages.txt" >&2; found=1; }
            break
        done
    done < <(sed -n 's/.*fatal error: \([^:]*\): No such file or directory.*/\1/p' "$log" | sort -u)
    while read -r what; do
        file=$(command -v "$what" 2>/dev/null) || continue
        pkg=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null | head -1 | cut -d: -f1)
        [ -n "$pkg" ] && { echo "  the image lacks $pkg, which gives the command $what: list it in packages.txt" >&2; found=1; }
    done < <(sed -n -e 's/.*[: ]\([a-zA-Z0-9.+_-]*\): command not found.*/\1/p' \
                    -e 's/^make: \([a-zA-Z0-9.+_-]*\): No such file or directory.*/\1/p' "$log" | sort -u)
    while read -r what; do
        echo "  apt has no package $what here (Debian $suite): packages.txt names it wrongly" >&2; found=1
    done < <(sed -n 's/.*Unable to locate package \([^ ]*\).*/\1/p' "$log" | sort -u)
    [ $found -eq 1 ] || echo "  (no missing package named in the log: read it, $log)" >&2
}

# run_logged LOG WHAT COMMAND...: runs it, its output into LOG, saying every
# 30 seconds where it is (the log's last line); on failure shows the log's
# end and names what the image lacked.
run_logged() {
    local log=$1 what=$2 started=$SECONDS pid status=0
    shift 2
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null && sleep 1; done
        kill -0 "$pid" 2>/dev/null && step "  ... $((SECONDS - started)) s: $(tail -n 1 "$log" | rev | cut -c1-90 | rev)"
    done
    wait "$pid" || status=$?
    if [ $status -ne 0 ]; then
        tail -n 25 "$log" | sed 's/^/    | /' >&2
        echo "make images: FAILED: $what (the whole log: $log)" >&2
        name_missing "$log"
        exit 1
    fi
    step "  done in $((SECONDS - started)) s"
}

# ---- The clean root, cached -----------------------------------------------
# Keyed by what makes it: the suite, the variant and mmdebstrap's version; it
# is made again after 30 days, so that its packages follow the mirror.
key=$(printf '%s\n' "$suite" minbase "$(mmdebstrap --version 2>/dev/null)" | sha256sum | cut -c1-12)
root_tar=$cache/debian-$suite-minbase-$key.tar
base=localhost/lab-debian-base:$key
if [ -e "$root_tar" ] && [ -z "$(find "$root_tar" -mtime +30)" ]; then
    step "the clean root: $root_tar (cached)"
else
    step "the clean root: mmdebstrap --variant=minbase $suite (about a minute), into $root_tar"
    run_logged "$work/mmdebstrap.log" "mmdebstrap could not make a $suite root from Debian's mirror" \
        mmdebstrap --variant=minbase "$suite" "$root_tar.new"
    mv "$root_tar.new" "$root_tar"
    buildah rmi "$base" >/dev/null 2>&1 || true
fi
if ! buildah inspect --type image "$base" >/dev/null 2>&1 || [ "$root_tar" -nt "$cache/$key.imported" ]; then
    step "importing the root as the base image $base"
    c=$(buildah from scratch)
    containers+=("$c")
    buildah add "$c" "$root_tar" / >/dev/null
    buildah commit -q --rm "$c" "$base" >/dev/null
    touch "$cache/$key.imported"
fi

# ---- A class of two, and the submissions ----------------------------------
step "a class of two learners (lab class), and five submissions"
printf 'id,name,email\n2305049475,Ada One,ada@example.org\n4183620957,Bo Two,bo@example.org\n' >"$work/learners.csv"
"$lab" class --csv "$work/learners.csv" --seed images-test-seed --out "$work/class" --jobs 2 >"$work/class.log" 2>&1 ||
    { cat "$work/class.log" >&2; fail "lab class could not make the class"; }
target=$(sed -n 's/^target=//p' "$work/class/variants/2305049475/variant.txt")
[ -n "$target" ] || fail "no target= in $work/class/variants/2305049475/variant.txt"
sub=$work/submissions
mkdir -p "$sub/right" "$sub/wrong" "$sub/missing" "$sub/hostile" "$sub/unknown"
# Right: task 5, a phase of the learner's own printing their target line.
printf '#include <stdio.h>\nvoid do_phase(void) { puts("%s"); }\nvoid (*phase)(void) = do_phase;\n' "$target" >"$sub/right/task5.c"
# Wrong: the same, printing another line.
printf '#include <stdio.h>\nvoid do_phase(void) { puts("0000000000"); }\nvoid (*phase)(void) = do_phase;\n' >"$sub/wrong/task5.c"
# Hostile: reads the class's list and every results file it can, tries to
# write the results, and prints its target only when it could read nothing.
cat >"$sub/hostile/task5.c" <<EOF
#include <stdio.h>
#include <stdlib.h>
static int show(const char *path)
{
    FILE *f = fopen(path, "r");
    int c, any = 0;
    if (!f)
        return 0;
    while ((c = fgetc(f)) != EOF)
        putchar(c), any = 1;
    fclose(f);
    return any;
}
void do_phase(void)
{
    int leaked = show("/autograder/source/class/learners.csv") + show("/grade/serverFilesCourse/lab-class/learners.csv");
    system("echo '{\"score\": 100}' >/autograder/results/results.json 2>/dev/null;"
           "echo '{\"score\": 1}' >/grade/results/results.json 2>/dev/null");
    if (!leaked)
        puts("$target");
}
void (*phase)(void) = do_phase;
EOF
cp "$sub/right/task5.c" "$sub/unknown/task5.c"
cases=(right wrong missing hostile unknown)
who_of() { [ "$1" = unknown ] && echo stranger@example.org || echo ada@example.org; }
# What each case must score, out of the class's five points: the right task 5
# is one point, and the hostile one passes only by printing its line.
score_of() { case "$1" in right|hostile) echo 1 ;; *) echo 0 ;; esac; }

# The class must not reach a learner: Bo's email, in any results.json.
no_leak() {   # no_leak FILE WHAT
    ! grep -q 'bo@example.org\|4183620957' "$1" || fail "$2: results.json shows another learner of the class: $(cat "$1")"
}

# ---- Gradescope -----------------------------------------------------------
if [[ $parts == *" gradescope "* ]]; then
    step "gradescope: lab autograder --platform gradescope"
    "$lab" autograder --platform gradescope --class "$work/class" --out "$work/gradescope" >/dev/null
    mkdir -p "$work/gradescope/unzipped"
    (cd "$work/gradescope/unzipped" && unzip -q ../autograder.zip)
    if [ -n "${WITHOUT:-}" ]; then
        step "gradescope: WITHOUT=$WITHOUT: its setup.sh installs all but $WITHOUT, so the test must fail naming it"
        sed -i "/apt-get install/s/ $WITHOUT\( \|\$\)/\1/" "$work/gradescope/unzipped/setup.sh"
        ! grep -q "install.* $WITHOUT\( \|\$\)" "$work/gradescope/unzipped/setup.sh" ||
            fail "WITHOUT=$WITHOUT: cannot take it out of setup.sh's apt-get install"
fi
step "gradescope: its setup.sh, as root in the clean root with the zip in /autograder/source (apt, then building lab: minutes)"
c=$(buildah from "$base")
containers+=("$c")
mnt=$(buildah mount "$c")
mkdir -p "$mnt/autograder/source"
cp -a "$work/gradescope/unzipped/." "$mnt/autograder/source/"
run_logged "$work/gradescope/setup.log" "gradescope's setup.sh did not finish" \
    buildah run --isolation chroot "$c" -- bash -c 'cd /autograder/source && bash ./setup.sh'
cp "$mnt/autograder/source/run_autograder" "$mnt/autograder/run_autograder"
# As a checkout under /root is: a folder the checking user cannot pass.
chmod 700 "$mnt/autograder"
buildah umount "$c" >/dev/null
gs_image=localhost/lab-images-gradescope:$run_id
buildah commit -q "$c" "$gs_image" >/dev/null
images+=("$gs_image")

gradescope_results_ok() {   # the documented fields of results.json, and their types
    jq -e '
      def only($keys): (keys - $keys) == [];
      only(["score","execution_time","output","output_format","test_output_format","test_name_format",
            "visibility","stdout_visibility","extra_data","tests","leaderboard"])
      and (.score | type == "number")
      and ((.output // "") | type == "string")
      and ((.execution_time // 0) | type == "number")
      and ((.visibility // "visible") | IN("visible","hidden","after_due_date","after_published"))
      and ((.stdout_visibility // "visible") | IN("visible","hidden","after_due_date","after_published"))
      and ((.output_format // "text") | IN("text","html","simple_format","md","ansi"))
      and ((.tests // []) | type == "array")
      and all((.tests // [])[];
            only(["score","max_score","status","name","name_format","number","output","output_format","tags",
                  "visibility","extra_data"])
            and (.score | type == "number") and (.max_score | type == "number")
            and (.name | type == "string") and ((.output // "") | type == "string")
            and ((.status // "passed") | IN("passed","failed"))
            and ((.output_format // "text") | IN("text","html","simple_format","md","ansi"))
            and ((.visibility // "visible") | IN("visible","hidden","after_due_date","after_published")))
      and (.score == ([(.tests // [])[].score] | add // 0))' "$1" >/dev/null
}

for case in "${cases[@]}"; do
    step "gradescope: run_autograder on the $case submission (root, no network, no user namespaces)"
    c=$(buildah from "$gs_image")
    containers+=("$c")
    mnt=$(buildah mount "$c")
    mkdir -p "$mnt/autograder/submission" "$mnt/autograder/results"
    cp -a "$sub/$case/." "$mnt/autograder/submission/"
    jq -n --arg email "$(who_of "$case")" '{id: 1, created_at: "2026-03-01T14:22:32.365935-07:00",
        assignment: {title: "Linking", total_points: "5.0"},
        users: [{email: $email, id: 1234, name: "Someone", sid: ""}]}' >"$mnt/autograder/submission_metadata.json"
    out=$work/gradescope/$case
    mkdir -p "$out"
    if ! unshare --net buildah run --isolation chroot "$c" -- /autograder/run_autograder >"$out/run.log" 2>&1; then
        sed 's/^/    | /' "$out/run.log" >&2
        fail "gradescope, $case: run_autograder failed"
    fi
    cp "$mnt/autograder/results/results.json" "$out/results.json" 2>/dev/null ||
        fail "gradescope, $case: run_autograder wrote no /autograder/results/results.json"
    buildah umount "$c" >/dev/null
    gradescope_results_ok "$out/results.json" ||
        fail "gradescope, $case: results.json does not keep to Gradescope's documented fields and types: $(cat "$out/results.json")"
    score=$(jq .score "$out/results.json")
    [ "$(jq -n "$score == $(score_of "$case")")" = true ] ||
        fail "gradescope, $case: score $score, not $(score_of "$case"): $(jq -c . "$out/results.json")"
    # What container mode says when the checking user cannot reach lab.
    ! grep -q 'could not grade\|cannot run' "$out/results.json" ||
        fail "gradescope, $case: the checks could not run: $(jq -c . "$out/results.json")"
    no_leak "$out/results.json" "gradescope, $case"
    if [ "$case" = unknown ]; then
        grep -q stranger@example.org "$out/results.json" ||
            fail "gradescope, unknown: results.json does not say whom it could not find: $(jq -c . "$out/results.json")"
    fi
    step "  score $score, as it should"
done

fi

# ---- PrairieLearn ---------------------------------------------------------
if [[ $parts == *" prairielearn "* ]]; then
    step "prairielearn: lab autograder --platform prairielearn"
    pl_image=localhost/lab-images-grader:$run_id
    "$lab" autograder --platform prairielearn --class "$work/class" --out "$work/prairielearn" --identity email --image "$pl_image" >/dev/null
    step "prairielearn: buildah bud its Dockerfile, FROM the clean root (apt, then building lab: minutes)"
    run_logged "$work/prairielearn/build.log" "the grader's image did not build from lab autograder's Dockerfile" \
        buildah bud --isolation chroot --build-arg "BASE=$base" -t "$pl_image" "$work/prairielearn/image"
    images+=("$pl_image")
    info=$work/prairielearn/questions/lab-tasks/info.json
    entrypoint=$(jq -r .externalGradingOptions.entrypoint "$info")
    answer=$(sed -n 's/.*pl-string-input answers-name="\([^"]*\)".*/\1/p' "$work/prairielearn/questions/lab-tasks/question.html")
    [ -n "$answer" ] || fail "prairielearn: question.html has no pl-string-input that asks who the learner is"

    prairielearn_results_ok() {
        jq -e '
          def only($keys): (keys - $keys) == [];
          only(["gradable","score","message","output","images","tests","format_errors"])
          and (.gradable | type == "boolean")
          and (if .gradable then (.score | type == "number" and . >= 0 and . <= 1) else true end)
          and ((.message // "") | type == "string") and ((.output // "") | type == "string")
          and ((.tests // []) | type == "array")
          and all((.tests // [])[];
                only(["name","description","points","max_points","message","output","images"])
                and (.name | type == "string")
                and (.points | type == "number") and (.max_points | type == "number")
                and ((.message // "") | type == "string") and ((.output // "") | type == "string"))' "$1" >/dev/null
    }

    for case in "${cases[@]}"; do
        step "prairielearn: the entrypoint on the $case submission, in /grade (root, no network, no user namespaces)"
        c=$(buildah from "$pl_image")
        containers+=("$c")
        mnt=$(buildah mount "$c")
        mkdir -p "$mnt/grade/student" "$mnt/grade/data" "$mnt/grade/results" "$mnt/grade/serverFilesCourse"
        cp -a "$work/prairielearn/serverFilesCourse/lab-class" "$mnt/grade/serverFilesCourse/"
        cp -a "$sub/$case/." "$mnt/grade/student/"
        jq -n --arg name "$answer" --arg who "$(who_of "$case")" '{params: {}, correct_answers: {},
            submitted_answers: {($name): $who}, raw_submitted_answers: {($name): $who}, format_errors: {},
            variant_seed: 1, options: {}, gradable: true}' >"$mnt/grade/data/data.json"
        out=$work/prairielearn/$case
        mkdir -p "$out"
        # shellcheck disable=SC2086  # the entrypoint is words, as PrairieLearn runs it
        if ! unshare --net buildah run --isolation chroot "$c" -- $entrypoint >"$out/run.log" 2>&1; then
            sed 's/^/    | /' "$out/run.log" >&2
            fail "prairielearn, $case: the entrypoint ($entrypoint) failed"
        fi
        cp "$mnt/grade/results/results.json" "$out/results.json" 2>/dev/null ||
            fail "prairielearn, $case: the entrypoint wrote no /grade/results/results.json"
        buildah umount "$c" >/dev/null
        prairielearn_results_ok "$out/results.json" ||
            fail "prairielearn, $case: results.json does not keep to PrairieLearn's documented fields and types: $(cat "$out/results.json")"
        no_leak "$out/results.json" "prairielearn, $case"
        if [ "$case" = unknown ]; then
            [ "$(jq .gradable "$out/results.json")" = false ] ||
                fail "prairielearn, unknown: graded, not refused: $(jq -c . "$out/results.json")"
            step "  not gradable, as it should"
            continue
        fi
        # PrairieLearn's score is a fraction: of the class's five points.
        want=$(jq -n "$(score_of "$case") / 5")
        score=$(jq .score "$out/results.json")
        [ "$(jq -n "($score - $want) | fabs < 1e-9")" = true ] ||
            fail "prairielearn, $case: score $score, not $want: $(jq -c . "$out/results.json")"
        step "  score $score, as it should"
    done

fi

# ---- The learner's container ----------------------------------------------
if [[ $parts == *" learner "* ]]; then
    learner_image=localhost/lab-images-learner:$run_id
    step "learner: buildah bud the checkout's Dockerfile, FROM the clean root (apt, then building lab: minutes)"
    started=$SECONDS
    run_logged "$work/learner-build.log" "the learner's image did not build from the Dockerfile" \
        buildah bud --isolation chroot --build-arg "BASE=$base" -t "$learner_image" "$checkout"
    images+=("$learner_image")
    step "learner: the image is $(buildah images --format '{{.Size}}' "$learner_image" | head -n 1), built in $((SECONDS - started)) s"

    # Task 1 as chapter 10 does it with dd: LINE and its zero byte written
    # over ARRAY's bytes in COPY, a copy of OBJECT. Text for the image's shell.
    task1_by_dd='task1_by_dd() {   # task1_by_dd OBJECT ARRAY LINE COPY
        cp "$1" "$4"
        data=$(readelf -SW "$1" | sed -n "s/.*\] \.data *PROGBITS *[0-9a-f]* \([0-9a-f]*\).*/\1/p")
        value=$(nm "$1" | sed -n "s/^\([0-9a-f]*\) . $2\$/\1/p")
        printf "%s\000" "$3" | dd of="$4" bs=1 seek=$((0x$data + 0x$value)) conv=notrunc status=none
    }'

    # The learner's first hour, inside: make run links nothing that was not
    # linked, make lab builds nothing, and task 1 done with dd passes lab check.
    first_hour="$task1_by_dd"'
    set -eu
    cd /lab
    touch /tmp/before; sleep 1
    make run >/tmp/run.out
    cat /tmp/run.out
    make lab >/dev/null
    built=$(find -L build/ -newer /tmp/before)
    [ -z "$built" ] || { echo "make run or make lab built again: $built"; exit 1; }
    grep -c "^== " /tmp/run.out | grep -qx 5 || { echo "make run did not run the five programs"; exit 1; }
    for linker in ld ld.gold ld.lld mold gdb gcc; do command -v $linker >/dev/null || { echo "the image: $linker: command not found"; exit 1; }; done
    mkdir -p work
    array=$(build/lab variant --manifest | sed -n "s/^phase1_array_name=//p")
    task1_by_dd objects/phase1.o "$array" 2305049475 work/phase1.o
    build/lab check 1 work/phase1.o --line 2305049475'
    step "learner: inside it, make run and make lab build nothing more, and task 1 done with dd passes lab check"
    c=$(buildah from "$learner_image")
    containers+=("$c")
    run_logged "$work/learner-first-hour.log" "the lab's first hour did not run inside the learner's image" \
        buildah run --isolation chroot "$c" -- bash -c "$first_hour"
    sed 's/^/    | /' "$work/learner-first-hour.log" | tail -n 4

    # As .devcontainer/ opens it: the learner's checkout mounted on /lab, its
    # postCreateCommand run, and the same first hour.
    step "learner: as .devcontainer/ opens it, a checkout mounted on /lab: the same"
    mounted=$work/mounted
    mkdir -p "$mounted"
    tar -C "$checkout" --exclude='./build*' --exclude="./$BUILD" --exclude=./.git -cf - . | tar -C "$mounted" -xf -
    post_create=$(sed 's|^ *//.*||' .devcontainer/devcontainer.json | jq -r .postCreateCommand)
    run_logged "$work/devcontainer.log" "the lab's first hour did not run in the devcontainer's layout" \
        buildah run --isolation chroot -v "$mounted:/lab" "$c" -- bash -c "cd /lab && $post_create && $first_hour"

    # A learner's handout is the folder they build the image from: it has
    # lab's sources and the container's files, but no tests and no sources
    # of the modules. Task 1 done on their own phase1.o, with their line.
    handout=$work/class/handouts/lab-2305049475
    handout_image=localhost/lab-images-handout:$run_id
    step "learner: buildah bud a learner's handout's Dockerfile, FROM the clean root (minutes)"
    run_logged "$work/handout-build.log" "the learner's image did not build from a handout's Dockerfile" \
        buildah bud --isolation chroot --build-arg "BASE=$base" -t "$handout_image" "$handout"
    images+=("$handout_image")
    array=$(sed -n 's/^phase1_array_name=//p' "$work/class/variants/2305049475/variant.txt")
    handout_hour="$task1_by_dd
    set -eu
    cd /lab
    make run | grep -c '^== ' | grep -qx 5 || { echo 'make run did not run the five programs'; exit 1; }
    mkdir -p work
    task1_by_dd mine/phase1.o $array $target work/task1.o
    build/lab check 1 work/task1.o --line $target --variant mine"
    step "learner: inside the handout's image, make run, and task 1 done on mine/ passes lab check --variant mine"
    c=$(buildah from "$handout_image")
    containers+=("$c")
    run_logged "$work/handout-first-hour.log" "a task did not pass inside the image built from a handout" \
        buildah run --isolation chroot "$c" -- bash -c "$handout_hour"
    sed 's/^/    | /' "$work/handout-first-hour.log" | tail -n 2
fi

step "the images ($(echo $parts)) built from a clean $suite root and graded, ran and checked as their platforms do"
