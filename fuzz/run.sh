#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS [TARGET...]: runs the fuzz targets (all of them by
# default) side by side for SECONDS each, seeded from fuzz/corpus/<target>.
# New inputs go to BUILD_DIR/fuzz/corpus/<target> (the seeds in the repository
# are never written), crashes to BUILD_DIR/fuzz/artifacts/, each run's output
# to BUILD_DIR/fuzz/logs/<target>.log. Fails when any target fails.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parser_fuzz scanner_fuzz sjis_writer_fuzz key_decoder_fuzz line_read_fuzz checker_fuzz
    byte_search_fuzz text_memory_fuzz csv_reader_fuzz history_cell_fuzz)

# Longest input per target: catalogues span several 16 KB pages.
max_len() {
    case "$1" in
    scanner_fuzz | checker_fuzz) echo 40000 ;;
    parser_fuzz) echo 600 ;;
    *) echo 2048 ;;
    esac
}

mkdir -p "$build/fuzz/artifacts" "$build/fuzz/logs"
echo "fuzz: ${#targets[@]} targets side by side for $seconds s each"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz/corpus/$t"
    "$build/fuzz/$t" "$build/fuzz/corpus/$t" "$here/corpus/$t" \
        -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$t-" \
        >"$build/fuzz/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
passed=0
failed=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        passed=$((passed + 1))
        echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/fuzz/logs/$t.log" | awk '{print $2}') runs, no failure"
    else
        status=1
        failed=$((failed + 1))
        echo "$t: FAILED, see $build/fuzz/logs/$t.log and $build/fuzz/artifacts/"
        tail -n 40 "$build/fuzz/logs/$t.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
