#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Package lists live in tools/deps/: <part>.txt from the main suites and
# <part>.backports.txt from bookworm-backports. Idempotent; quick when all is there.
#
#   tools/setup.sh [extra...]   also installs tools/deps/optional/<extra>.txt
#                               (fuzz: clang and libFuzzer for tools/fuzz.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

read_lists() {  # prints the packages of every list matching the glob $1
    local f
    for f in "$here"/deps/$1; do
        [[ -e $f ]] || continue
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$f"
    done | tr -s '[:space:]' '\n' | sort -u
}

extras=()
for extra in "$@"; do
    [[ -e $here/deps/optional/$extra.txt ]] || { echo "setup: no optional package list '$extra'" >&2; exit 2; }
    extras+=("$here/deps/optional/$extra.txt")
done
mapfile -t main_pkgs < <(for f in "$here"/deps/*.txt "${extras[@]}"; do [[ $f == *.backports.txt ]] || cat "$f"; done \
    | sed -e 's/#.*//' | tr -s '[:space:]' '\n' | sed '/^$/d' | sort -u)
mapfile -t backports_pkgs < <(read_lists '*.backports.txt')

missing() {  # prints those of the given packages that are not installed
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
    done
}

# bookworm-backports, taken from the machine's own Debian source entry.
enable_backports() {
    local entry=/etc/apt/sources.list.d/kvn-backports.sources
    [[ -e $entry ]] && return 1
    local uris="" key=""
    if [[ -e /etc/apt/sources.list.d/debian.sources ]]; then
        # The first stanza that carries the bookworm suite.
        uris=$(awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm([ \n]|$)/ {print; exit}' \
                   /etc/apt/sources.list.d/debian.sources | sed -n 's/^URIs:[[:space:]]*//p' | head -n1)
        key=$(awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm([ \n]|$)/ {print; exit}' \
                  /etc/apt/sources.list.d/debian.sources | sed -n 's/^Signed-By:[[:space:]]*//p' | head -n1)
    fi
    if [[ -z $uris && -e /etc/apt/sources.list ]]; then
        uris=$(awk '$1=="deb" && $0 ~ / bookworm( |$)/ { for (i=2;i<=NF;i++) if ($i ~ /:\/\//) {print $i; exit} }' \
                   /etc/apt/sources.list)
    fi
    [[ -n $uris ]] || { echo "setup: no Debian bookworm source entry to copy for backports" >&2; exit 1; }
    [[ -n $key ]] || key=/usr/share/keyrings/debian-archive-keyring.gpg
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
        "$uris" "$key" | "${sudo_cmd[@]}" tee "$entry" >/dev/null
    return 0
}

need_main=$(missing "${main_pkgs[@]}")
need_bp=$( ((${#backports_pkgs[@]})) && missing "${backports_pkgs[@]}" || true)
if [[ -z $need_main && -z $need_bp ]]; then
    exit 0
fi

if ((${#backports_pkgs[@]})); then
    enable_backports || true
fi
"${sudo_cmd[@]}" apt-get update -qq
if [[ -n $need_main ]]; then
    # shellcheck disable=SC2086
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $need_main
fi
if [[ -n $need_bp ]]; then
    # shellcheck disable=SC2086
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -t bookworm-backports $need_bp
fi
