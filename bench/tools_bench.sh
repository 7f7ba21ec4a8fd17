#!/usr/bin/env bash
# tunedeck-import against iconv -f UTF-8 -t CP932, and tunedeck-export against
# iconv -f CP932 -t UTF-8, whole processes on the same files: a song list of
# SONGS songs (a generated catalogue, seed 1, exported, its rows with bytes of
# no character left out) and the catalogue imported from it. Each round runs
# the four in shuffled order, each writing a file beside its input; the
# ratios are the medians of the rounds' ratios, with the 10th and 90th
# percentiles. Then each one's peak resident size, by GNU time. The same list
# as an Excel workbook (written by tunedeck-export) is imported, and the
# catalogue exported as one, in the same rounds: their ratios are to the CSV
# import and export. With TUNEDECK_BASELINE naming a build of earlier tools
# (bench/baseline.sh makes one), their import and export run in the same
# rounds, their workbook import and export too, and today's are given as
# ratios to them.
#   bench/tools_bench.sh [BUILD_DIR [SONGS [ROUNDS]]]   defaults: build, 300000, 11
set -u
baseline=${TUNEDECK_BASELINE:-}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
songs=${2:-300000}
rounds=${3:-11}
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-tools-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/tunedeck-gencat" --seed 1 --songs "$songs" --out "$work/generated.csv" || exit 2
# iconv stops at a character it cannot convert: the list keeps only rows it takes whole.
"$build/tunedeck-export" "$work/generated.csv" 2>/dev/null | tail -c +4 |
    grep -av $'\xEF\xBF\xBD' >"$work/list.csv"
"$build/tunedeck-import" "$work/list.csv" -o "$work/tunedeck.csv" 2>/dev/null || exit 2
iconv -f UTF-8 -t CP932 "$work/list.csv" >/dev/null || exit 2
iconv -f CP932 -t UTF-8 "$work/tunedeck.csv" >/dev/null || exit 2
"$build/tunedeck-import" "$work/list.csv" -o "$work/list-catalogue.csv" 2>/dev/null || exit 2
"$build/tunedeck-export" "$work/list-catalogue.csv" -o "$work/list.xlsx" 2>/dev/null || exit 2
# Tools from before workbooks fail on one, or write a CSV under its name: no
# ratio to them then means anything.
earlier_books=0
if [ -n "$baseline" ] &&
    "$baseline/tunedeck-import" "$work/list.xlsx" -o "$work/probe.csv" >/dev/null 2>&1 &&
    "$baseline/tunedeck-export" "$work/list-catalogue.csv" -o "$work/probe.xlsx" >/dev/null 2>&1 &&
    [ "$(head -c 2 "$work/probe.xlsx")" = PK ]; then
    earlier_books=1
fi

# time NAME: wall time in microseconds of one run of the case NAME
time_case() {
    local start end
    start=$(date +%s%N)
    case $1 in
    import) "$build/tunedeck-import" "$work/list.csv" -o "$work/out-import.csv" 2>/dev/null ;;
    iconv-to) iconv -f UTF-8 -t CP932 "$work/list.csv" >"$work/out-iconv-to.csv" ;;
    export) "$build/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export.csv" 2>/dev/null ;;
    iconv-from) iconv -f CP932 -t UTF-8 "$work/tunedeck.csv" >"$work/out-iconv-from.csv" ;;
    import-xlsx) "$build/tunedeck-import" "$work/list.xlsx" -o "$work/out-import-xlsx.csv" 2>/dev/null ;;
    export-xlsx) "$build/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export.xlsx" 2>/dev/null ;;
    import-earlier) "$baseline/tunedeck-import" "$work/list.csv" -o "$work/out-import-earlier.csv" 2>/dev/null ;;
    export-earlier) "$baseline/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export-earlier.csv" 2>/dev/null ;;
    import-xlsx-earlier) "$baseline/tunedeck-import" "$work/list.xlsx" -o "$work/out-import-xlsx-earlier.csv" 2>/dev/null ;;
    export-xlsx-earlier) "$baseline/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export-earlier.xlsx" 2>/dev/null ;;
    esac
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

: >"$work/ratios"
for ((i = 0; i < rounds; i++)); do
    declare -A us=([import-earlier]=0 [export-earlier]=0 [import-xlsx-earlier]=0 [export-xlsx-earlier]=0)
    for c in $(printf '%s\n' import iconv-to export iconv-from import-xlsx export-xlsx \
        ${baseline:+import-earlier export-earlier import-xlsx-earlier export-xlsx-earlier} | shuf); do
        us[$c]=$(time_case "$c")
    done
    echo "${us[import]} ${us[iconv-to]} ${us[export]} ${us[iconv-from]}" \
        "${us[import-xlsx]} ${us[export-xlsx]} ${us[import-earlier]} ${us[export-earlier]}" \
        "${us[import-xlsx-earlier]} ${us[export-xlsx-earlier]}" >>"$work/ratios"
    unset us
done

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
if [ -x /usr/bin/time ]; then
    rss=$(echo "$(peak "$build/tunedeck-import" "$work/list.csv" -o "$work/out-import.csv")" \
        "$(peak iconv -f UTF-8 -t CP932 "$work/list.csv")" \
        "$(peak "$build/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export.csv")" \
        "$(peak iconv -f CP932 -t UTF-8 "$work/tunedeck.csv")" \
        "$(peak "$build/tunedeck-import" "$work/list.xlsx" -o "$work/out-import-xlsx.csv")" \
        "$(peak "$build/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export.xlsx")")
    if [ -n "$baseline" ]; then
        rss="$rss $(peak "$baseline/tunedeck-import" "$work/list.csv" -o "$work/out-import-earlier.csv")"
        rss="$rss $(peak "$baseline/tunedeck-export" "$work/tunedeck.csv" -o "$work/out-export-earlier.csv")"
    fi
else
    rss="0 0 0 0 0 0"
fi

awk -v rounds="$rounds" -v songs="$songs" -v rss="$rss" -v books="$earlier_books" \
    -v list="$(stat -c %s "$work/list.csv")" -v cat="$(stat -c %s "$work/tunedeck.csv")" \
    -v book="$(stat -c %s "$work/list.xlsx")" '
function pct(a, n, p,   i, j, t, k) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    k = int(p * (n - 1) + 1.5); if (k < 1) k = 1; if (k > n) k = n
    return a[k]
}
{ n++; ri[n] = $1 / $2; re[n] = $3 / $4; ti[n] = $1; tt[n] = $2; te[n] = $3; tf[n] = $4
  xi[n] = $5 / $1; xe[n] = $6 / $3
  if ($7 > 0) { bi[n] = $1 / $7; be[n] = $3 / $8; bx[n] = $5 / $9; by[n] = $6 / $10 } }
END {
    split(rss, m, " ")
    printf "tools: %d songs, list %.1f MB, catalogue %.1f MB, %d rounds\n", songs, list / 1048576, cat / 1048576, rounds
    printf "  tunedeck-import %.0f ms, iconv -f UTF-8 -t CP932 %.0f ms (medians)\n", pct(ti, n, 0.5) / 1000, pct(tt, n, 0.5) / 1000
    printf "  tunedeck-export %.0f ms, iconv -f CP932 -t UTF-8 %.0f ms (medians)\n", pct(te, n, 0.5) / 1000, pct(tf, n, 0.5) / 1000
    for (i = 1; i <= n; i++) { a[i] = ri[i] } ; i50 = pct(a, n, 0.5); i10 = pct(a, n, 0.1); i90 = pct(a, n, 0.9)
    for (i = 1; i <= n; i++) { a[i] = re[i] } ; e50 = pct(a, n, 0.5); e10 = pct(a, n, 0.1); e90 = pct(a, n, 0.9)
    printf "  import / iconv %.2f x (p10 %.2f, p90 %.2f; goal <= 3)\n", i50, i10, i90
    printf "  export / iconv %.2f x (p10 %.2f, p90 %.2f; goal <= 3)\n", e50, e10, e90
    for (i = 1; i <= n; i++) { a[i] = xi[i] } ; x50 = pct(a, n, 0.5); x10 = pct(a, n, 0.1); x90 = pct(a, n, 0.9)
    printf "  import of the workbook (%.1f MB) / import of the CSV %.2f x (p10 %.2f, p90 %.2f; goal <= 3)\n", book / 1048576, x50, x10, x90
    for (i = 1; i <= n; i++) { a[i] = xe[i] } ; y50 = pct(a, n, 0.5); y10 = pct(a, n, 0.1); y90 = pct(a, n, 0.9)
    printf "  export to a workbook / export to CSV %.2f x (p10 %.2f, p90 %.2f; goal <= 3)\n", y50, y10, y90
    if (m[1] > 0)
        printf "  peak resident: import %.1f MB (iconv %.1f MB), export %.1f MB (iconv %.1f MB)\n", \
            m[1] / 1024, m[2] / 1024, m[3] / 1024, m[4] / 1024
    if (m[5] > 0)
        printf "  peak resident: workbook import %.1f MB, workbook export %.1f MB (goal <= 64)\n", m[5] / 1024, m[6] / 1024
    else
        print "  peak resident: not measured (no GNU time in /usr/bin/time)"
    if (bi[1] > 0) {
        for (i = 1; i <= n; i++) { a[i] = bi[i] } ; b50 = pct(a, n, 0.5); b10 = pct(a, n, 0.1); b90 = pct(a, n, 0.9)
        printf "  import / the earlier import %.2f x (p10 %.2f, p90 %.2f)\n", b50, b10, b90
        for (i = 1; i <= n; i++) { a[i] = be[i] } ; c50 = pct(a, n, 0.5); c10 = pct(a, n, 0.1); c90 = pct(a, n, 0.9)
        printf "  export / the earlier export %.2f x (p10 %.2f, p90 %.2f)\n", c50, c10, c90
        if (books) {
            for (i = 1; i <= n; i++) { a[i] = bx[i] } ; d50 = pct(a, n, 0.5); d10 = pct(a, n, 0.1); d90 = pct(a, n, 0.9)
            printf "  workbook import / the earlier one %.2f x (p10 %.2f, p90 %.2f)\n", d50, d10, d90
            for (i = 1; i <= n; i++) { a[i] = by[i] } ; g50 = pct(a, n, 0.5); g10 = pct(a, n, 0.1); g90 = pct(a, n, 0.9)
            printf "  workbook export / the earlier one %.2f x (p10 %.2f, p90 %.2f)\n", g50, g10, g90
        } else {
            print "  workbooks: the earlier tools read and write none, so no ratio to them"
        }
        if (m[7] > 0)
            printf "  peak resident of the earlier: import %.1f MB, export %.1f MB\n", m[7] / 1024, m[8] / 1024
    }
}' "$work/ratios"
