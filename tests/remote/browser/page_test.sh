#!/usr/bin/env bash
# Runs page_test.mjs against tunedeck-serve on a small catalogue in a
# folder of its own, with a sender the test steers.
#   page_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
here=$source_dir/tests/remote/browser
source "$source_dir/tests/remote/start_serve.sh"
[ -d "$here/node_modules/playwright-core" ] && [ -d "$here/node_modules/axe-core" ] ||
    { echo "FAIL: no playwright-core or axe-core: run setup/packages.sh test (npm ci in $here)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-page.XXXXXX")
pid=
# The test restarts the server; the one running at the end has its id here.
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; [ -s "$dir/serve.pid" ] && kill -KILL "$(cat "$dir/serve.pid")" 2>/dev/null; rm -rf "$dir"' EXIT
{
    printf '%-140s' "tunedeck page test"
    iconv -f UTF-8 -t CP932 << 'EOF2' | sed 's/$/\r/'
"こいのぼり","コイノボリ","ｺｲﾉﾎﾞﾘ","山田花子","ヤマダハナコ","ﾔﾏﾀﾞﾊﾅｺ","","",,1234-56,777,,,,,,,,
"はつこい","ハツコイ","ﾊﾂｺｲ","海野","ウミノ","ｳﾐﾉ","","",,5000,,,,,,,,,
"朝の道","アサノミチ","ｱｻﾉﾐﾁ","こいけ","コイケ","ｺｲｹ","","",,,42,,,,,,,,
"空の色","ソラノイロ","ｿﾗﾉｲﾛ","空野","ソラノ","ｿﾗﾉ","","",,6000,,,,,,,,,
EOF2
    # More songs than one answer holds, and a list longer than the screen.
    {
        for n in $(seq 100 220); do
            printf '"あさ%s","アサ","ｱｻ","空野","ソラノ","ｿﾗﾉ","","",,%s,,,,,,,,,\n' "$n" "$n"
        done
        for n in $(seq 10 29); do
            printf '"ほし%s","ホシ","ﾎｼ","星野","ホシノ","ﾎｼﾉ","","",,,%s,,,,,,,,\n' "$n" "8$n"
        done
    } | iconv -f UTF-8 -t CP932 | sed 's/$/\r/'
} > "$dir/tunedeck.csv"
# The sender logs what it was given, waits while the test holds it, and
# exits with the status the test asks for.
cat > "$dir/irsender" << 'EOF2'
#!/bin/sh
cd "$(dirname -- "$0")" || exit 3
printf '%s %s\n' "${1-}" "${2-}" >> irsender.log
while [ -e hold ]; do sleep 0.02; done
[ -s exit-status ] && exit "$(cat exit-status)"
exit 0
EOF2
chmod +x "$dir/irsender"
# Joysound first: the page lists the room's systems in its order, not the catalogue's.
args=(--machines Joysound,DAM --key-file "$dir/key" --owner-key-file "$dir/owner-key")
start_serve "$serve" "$dir" "${args[@]}"
pid=$serve_pid
(cd "$here" && node page_test.mjs "$serve_url" "$dir" "$pid" "$serve" "${args[@]}")
status=$?
[ -s "$dir/serve.pid" ] && pid=$(cat "$dir/serve.pid")
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
exit $status
