#!/usr/bin/env bash
# What `make check` needs, installed when it is missing: the one list of the
# tests' packages (Debian and Ubuntu names). Run by `make check` before it
# builds anything, and so by .ci/run. Without the rights to install (not
# root, no sudo without a password), it stops at once, naming the packages
# and the command that installs them.
set -euo pipefail

missing=()
need() {   # need COMMAND-OR-FILE PACKAGE
    case "$1" in
    /*) [ -e "$1" ] || missing+=("$2") ;;
    *) command -v "$1" >/dev/null || missing+=("$2") ;;
    esac
}
need g++ g++
need gcc gcc
need make make
need readelf binutils
need objcopy binutils
need /usr/include/gtest/gtest.h libgtest-dev
need /usr/include/libelf.h libelf-dev
need /usr/include/seccomp.h libseccomp-dev
# lab reads and writes the teachers' CSV files with libcsv, and the
# autograder platforms' JSON with nlohmann's library.
need /usr/include/csv.h libcsv-dev
need /usr/include/nlohmann/json.hpp nlohmann-json3-dev
# The link-level tests run under GNU ld, gold, lld and mold.
need ld.gold binutils-gold
need ld.lld lld
need mold mold
# lab explain is tried on links of clang's objects, and measured (make
# bench) on zlib's own objects.
need clang clang
need /usr/lib/x86_64-linux-gnu/libz.a zlib1g-dev
# lab's pages are checked in a real browser.
need chromium chromium
# make check runs lab under valgrind once.
need valgrind valgrind
# lab check and lab grade compile, link and run learners' files in a bwrap
# sandbox; the tests try hostile submissions in it.
need bwrap bubblewrap
# lab autograder zips Gradescope's autograder; the tests unzip it.
need zip zip
need unzip unzip

[ ${#missing[@]} -gt 0 ] || exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo="sudo"
    else
        echo "make check needs these packages, which are not installed: ${missing[*]}" >&2
        echo "install them, then run make check again: sudo apt-get install ${missing[*]}" >&2
        exit 2
    fi
fi
if ! command -v apt-get >/dev/null; then
    echo "make check needs these packages (Debian's names), which are not installed: ${missing[*]}" >&2
    echo "install them with your system's package manager, then run make check again" >&2
    exit 2
fi
echo "make check: installing what the tests need: ${missing[*]}"
$sudo apt-get update -q
# Debian 12 has gold in binutils; Debian 13 packages it on its own.
if printf '%s\n' "${missing[@]}" | grep -qx binutils-gold && ! apt-cache show binutils-gold >/dev/null 2>&1; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sed 's/^binutils-gold$/binutils/' | sort -u)
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
