#!/usr/bin/env bash
# lint.sh BUILD_DIR: clang-format in check mode over every tracked C++ file,
# the include rules (and that each td_includes names only folders its target
# uses), and clang-tidy (.clang-tidy) over the product sources and
# the shared test code, with the compile commands of BUILD_DIR. Prints one
# line per finding, "file:line: what [check]", and fails on any.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
cd "$root"
jobs="${LINT_JOBS:-$(nproc)}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
format="$(command -v clang-format-14 || command -v clang-format)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.h.in')

# Layout.
echo "lint: clang-format over ${#sources[@]} files"
"$format" --dry-run -Werror "${sources[@]}" 2>"$out/format" || true
if grep -q . "$out/format"; then
    grep -E '^[^ ].*: (error|warning): ' "$out/format" | sed -E 's/ \[-Wclang-format-violations\]$/ [clang-format]/'
    failed=1
fi

# Includes. Project headers are named from the source root, never with "..",
# and a folder may include only what its CMakeLists.txt files (its own and its
# parents') hand to td_includes. The build catches this for the sources it
# compiles; this also covers headers and the parts a build leaves out.
allowed() { # the folders that files in folder $1 may include
    local dir="$1"
    while [ "$dir" != "." ]; do
        [ -f "$dir/CMakeLists.txt" ] &&
            sed -nE 's/^[[:space:]]*td_includes\([^ )]+ ([^)]*)\).*/\1/p' "$dir/CMakeLists.txt"
        dir="$(dirname "$dir")"
    done | tr ' ' '\n' | grep -vx HARNESS | sort -u | tr '\n' ' '
}
echo "lint: the include rules"
declare -A permitted
declare -A includes # file -> the project headers it includes, by name
for file in "${sources[@]}"; do
    dir="${file%/*}"
    [ "$dir" != "$file" ] || dir=.
    [ -n "${permitted[$dir]+set}" ] || permitted[$dir]=" $(allowed "$dir")"
    includes[$file]=""
    while IFS=: read -r line text; do
        [[ "$text" =~ include[[:space:]]*\"([^\"]*)\" ]] && name="${BASH_REMATCH[1]}"
        includes[$file]+=" $name"
        top="${name%%/*}"
        if [[ "$name" == *..* ]]; then
            echo "$file:$line: include \"$name\" climbs with .. [include-path]"
        elif [[ "$name" != */* ]]; then
            echo "$file:$line: include \"$name\" is not named from the source root [include-path]"
        elif [[ "${permitted[$dir]}" != *" $top "* ]]; then
            echo "$file:$line: include \"$name\": $dir/ may include only${permitted[$dir]% } [include-layer]"
        else
            continue
        fi
        failed=1
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done

# And each td_includes lists only folders its target uses: every folder must
# hold a header that one of the target's sources includes, directly or
# through other project headers (a generated header counts as its .in).
# The build writes what each call listed, with the target's sources, to
# td_includes.txt; a test's list (harness) may name more.
if [ ! -f "$build/td_includes.txt" ]; then
    echo "lint: no $build/td_includes.txt (configure first)" >&2
    exit 1
fi
includesOf() { # a file the tracked list missed (new, not yet added) is read here
    [ -n "${includes[$1]+set}" ] ||
        includes[$1]="$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/p' "$1" | tr '\n' ' ')"
    echo "${includes[$1]}"
}
declare -A reached
while IFS='|' read -r target kind folders files; do
    [ "$kind" = checked ] || continue
    reached=()
    names=" "
    read -ra queue <<<"$files"
    while [ "${#queue[@]}" -gt 0 ]; do
        file="${queue[0]}"
        queue=("${queue[@]:1}")
        [ -z "${reached[$file]+set}" ] && [ -f "$file" ] || continue
        reached[$file]=1
        for name in $(includesOf "$file"); do
            names+="$name "
            if [ -f "$name" ]; then queue+=("$name"); elif [ -f "$name.in" ]; then queue+=("$name.in"); fi
        done
    done
    for folder in $folders; do
        [[ "$names" == *" $folder/"* ]] && continue
        where="$(grep -rnF --include=CMakeLists.txt "td_includes($target " . | head -1 | cut -d: -f1,2)"
        [ -n "$where" ] || where="$(dirname "${files%% *}")/CMakeLists.txt"
        echo "${where#./}: td_includes($target) lists $folder/, which none of its files includes [include-unused]"
        failed=1
    done
done <"$build/td_includes.txt"

# clang-tidy, a file at a time side by side. A finding in a header shows once,
# with the header's path in the source tree.
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: no $build/compile_commands.json (build first)" >&2
    exit 1
fi
sed -nE 's/^[[:space:]]*"file": "(.*)",?$/\1/p' "$build/compile_commands.json" | sort -u |
    grep -E "^$root/(app|model|platform|search|screen|machines|store|catalogue|devtools|util|remote|tests/support)/" |
    xargs -d '\n' ls -S >"$out/files" # the largest first, so that none starts last
total=$(wc -l <"$out/files")
echo "lint: clang-tidy over $total files, $jobs at a time"
: >"$out/done"
# The slow part: how far it has come, every 15 seconds.
(while sleep 15; do echo "lint: clang-tidy, $(wc -l <"$out/done") of $total files done"; done) &
ticker=$!
xargs -a "$out/files" -P "$jobs" -I{} sh -c \
    '"$1" -p "$2" --quiet --extra-arg=-Wno-unknown-warning-option "$3" >"$4/tidy.$$" 2>&1 ||
     echo "$3" >>"$4/tidy-failed"; echo "$3" >>"$4/done"' \
    sh "$tidy" "$build" {} "$out"
kill "$ticker"
wait "$ticker" 2>/dev/null
cat "$out"/tidy.* 2>/dev/null |
    grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' |
    sed -E "s|^$build/include/[^/]+/||; s|^$root/||; s|,-warnings-as-errors\]$|]|" |
    sort -u >"$out/tidy"
if [ -s "$out/tidy" ]; then
    cat "$out/tidy"
    failed=1
elif [ -f "$out/tidy-failed" ]; then
    echo "lint: clang-tidy failed on:" >&2
    sed 's/^/    /' "$out/tidy-failed" >&2
    cat "$out"/tidy.* >&2
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "lint: findings above (format: clang-format -i FILE; checks: .clang-tidy)" >&2
    exit 1
fi
echo "lint: clean (${#sources[@]} files formatted, $(wc -l <"$out/files") checked by clang-tidy)"
