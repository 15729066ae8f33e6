#!/usr/bin/env bash
# Installs what is missing, builds the program (optimised, without tests or
# benchmarks) in build/program, and starts it with the given arguments.
#
#   tools/run.sh [program arguments...]
#
# The build takes its settings from the environment when they are set:
#   KVN_TRANSLATED_DIR   folder with the translated game code (generated/ and rsp/)
#   KVN_ROM_DIGEST_JP, KVN_ROM_DIGEST_EN, KVN_CODE_DIGEST   the supported ROMs' digests
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/tools/setup.sh"

settings=()
for var in KVN_TRANSLATED_DIR KVN_ROM_DIGEST_JP KVN_ROM_DIGEST_EN KVN_CODE_DIGEST; do
    if [[ -n ${!var:-} ]]; then settings+=("-D$var=${!var}"); fi
done
# The flags of tools/test.sh's release build, so that the two share compiled objects.
flags="-O2 -DNDEBUG"
cmake -S . -B build/program -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_BENCHMARKS=OFF "${settings[@]}" >/dev/null
cmake --build build/program --parallel "$(nproc)" --target kvn
exec build/program/KvNTarnixed "$@"
