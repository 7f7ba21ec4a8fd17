#!/usr/bin/env bash
# Runs page_test.mjs against tunedeck-serve on a small catalogue in a
# folder of its own, with the demonstration sender.
#   page_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
here=$source_dir/tests/remote/browser
source "$source_dir/tests/remote/start_serve.sh"
[ -d "$here/node_modules/playwright-core" ] ||
    { echo "FAIL: no playwright-core: run setup/packages.sh test (npm ci in $here)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-page.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
{
    printf '%-140s' "tunedeck page test"
    iconv -f UTF-8 -t CP932 << 'EOF2' | sed 's/$/\r/'
"こいのぼり","コイノボリ","ｺｲﾉﾎﾞﾘ","山田花子","ヤマダハナコ","ﾔﾏﾀﾞﾊﾅｺ","","",,1234-56,777,,,,,,,,
"はつこい","ハツコイ","ﾊﾂｺｲ","海野","ウミノ","ｳﾐﾉ","","",,5000,,,,,,,,,
"朝の道","アサノミチ","ｱｻﾉﾐﾁ","こいけ","コイケ","ｺｲｹ","","",,,42,,,,,,,,
"空の色","ソラノイロ","ｿﾗﾉｲﾛ","空野","ソラノ","ｿﾗﾉ","","",,6000,,,,,,,,,
EOF2
    # More songs than the finder lists at once.
    for n in $(seq 100 220); do
        printf '"たくさん%s","タクサン","ﾀｸｻﾝ","空野","ソラノ","ｿﾗﾉ","","",,%s,,,,,,,,,\n' "$n" "$n"
    done | iconv -f UTF-8 -t CP932 | sed 's/$/\r/'
} > "$dir/tunedeck.csv"
cp "$source_dir/examples/irsender" "$dir/"
start_serve "$serve" "$dir"
pid=$serve_pid
url=$serve_url
(cd "$here" && node page_test.mjs "$url" "$dir")
status=$?
kill -TERM "$pid"
wait "$pid"
pid=
exit $status
