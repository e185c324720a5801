#!/usr/bin/env bash
# Installs what is missing of packages.txt's packages for the given uses:
#
#   tests/setup.sh WHO USE...    e.g. tests/setup.sh "make check" learn lab check teach tests
#
# WHO names what needs them, in the messages. Run by make check and make
# images before they build anything (and so by .ci/run), and by the learner's
# Dockerfile. A package counts as there when what the list says it installs
# is (a command on PATH, or a file), so a machine that is not Debian's passes
# when it has them all. Without the rights to install (not root, no sudo
# without a password) it stops at once, naming the packages and the command
# that installs them.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: tests/setup.sh WHO USE...: USE is a word of packages.txt's FOR column (learn, lab, check, ...)" >&2
    exit 2
fi
who="$1"
shift
list="$(dirname "$0")/../packages.txt"
[ -r "$list" ] || { echo "$who: cannot read $list, the list of packages; it is at the top of the checkout" >&2; exit 2; }

missing=()
wanted=0
while read -r name uses shown_by _; do
    case "$name" in ''|'#'*) continue ;; esac
    for use in "$@"; do
        case ",$uses," in
        *",$use,"*)
            wanted=$((wanted + 1))
            case "$shown_by" in
            /*) [ -e "$shown_by" ] || missing+=("$name") ;;
            *) command -v "$shown_by" >/dev/null || missing+=("$name") ;;
            esac
            break ;;
        esac
    done
done <"$list"
if [ "$wanted" -eq 0 ]; then
    echo "$who: packages.txt lists no package for $*: see its FOR column for the uses" >&2
    exit 2
fi

[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo="sudo"
    else
        echo "$who needs these packages, which are not installed: ${missing[*]}" >&2
        echo "install them, then run $who again: sudo apt-get install ${missing[*]}" >&2
        exit 2
    fi
fi
if ! command -v apt-get >/dev/null; then
    echo "$who needs these packages (Debian's names), which are not installed: ${missing[*]}" >&2
    echo "install them with your system's package manager, then run $who again" >&2
    exit 2
fi
echo "$who: installing what it needs: ${missing[*]}"
$sudo apt-get update -q
# Debian 12 and Ubuntu 22.04 have gold in binutils; Debian 13 packages it on its own.
if printf '%s\n' "${missing[@]}" | grep -qx binutils-gold && ! apt-cache show binutils-gold >/dev/null 2>&1; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sed 's/^binutils-gold$/binutils/' | sort -u)
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
