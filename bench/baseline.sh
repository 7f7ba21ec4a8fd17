#!/usr/bin/env bash
# Builds the catalogue tools as they were at COMMIT into DIR, for the benches
# to run them beside today's in the same rounds (TUNEDECK_BASELINE=DIR).
#   bench/baseline.sh COMMIT DIR
set -eu
commit=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The sources once for each commit: a build folder of another commit's is
# made again.
wanted=$(git -C "$here/.." rev-parse "$commit^{commit}")
if [ "$(cat "$dir/commit" 2>/dev/null)" != "$wanted" ]; then
    if [ ! -f "$dir/commit" ] && [ -n "$(ls -A "$dir")" ]; then
        echo "bench/baseline.sh: $dir holds other files; name an empty or earlier baseline folder" >&2
        exit 2
    fi
    rm -rf "${dir:?}"/*
    mkdir -p "$dir/src"
    git -C "$here/.." archive "$wanted" | tar -x -C "$dir/src"
    echo "$wanted" >"$dir/commit"
fi
cmake -S "$dir/src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTUNEDECK_TESTS=OFF \
    -DTUNEDECK_WERROR=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-4}" --target tunedeck-check tunedeck-import tunedeck-export >/dev/null
