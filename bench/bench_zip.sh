#!/usr/bin/env bash
# Archive benchmark: the split ZIP writer (kwzip, parallel deflate) against
# Info-ZIP `zip -9 -s` with the same part size, on one corpus of about
# 300 MiB (compressible text and logs, incompressible bytes, files with
# store-only extensions), and on its text part alone (the logs and CSV
# files). Prints times, sizes, ratios and peak memory. Targets: archive at
# most 0.95 of Info-ZIP's on the text part, at most 0.99 on the whole corpus;
# peak memory under 100 MiB.
# Usage: bench/bench_zip.sh [BUILD]   (KW_BENCH_MB sets the corpus size in MiB)
set -euo pipefail
build=${1:-build}
kwzip=$(realpath "$build/platform/zip/kwzip")
mb=${KW_BENCH_MB:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/kwbench-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/kw" "$work/infozip" "$work/kwtext" "$work/iztext"

echo "== corpus: about $mb MiB in $work/corpus"
python3 "$(dirname "$0")/corpus.py" "$work/corpus" "$mb"
total=$(du -cb "$work"/corpus/* | tail -1 | cut -f1)
part=$(( total / 15 ))
partk=$(( part / 1024 ))
echo "   $total bytes in $(ls "$work/corpus" | wc -l) files; part size ${partk} KiB (total/15)"

timed() {  # timed OUTVAR command...: wall seconds into OUTVAR, peak RSS (KiB) into OUTVAR_rss
    local var=$1; shift
    local t0 t1
    t0=$(date +%s.%N)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null
    else
        "$@" >/dev/null; echo 0 >"$work/rss"
    fi
    t1=$(date +%s.%N)
    printf -v "$var" '%s' "$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')"
    printf -v "${var}_rss" '%s' "$(tail -1 "$work/rss")"
}

cd "$work/corpus"
sync
timed kw "$kwzip" -q -s $(( partk * 1024 )) "$work/kw/set.zip" ./*
timed iz zip -q -9 -s "${partk}k" "$work/infozip/set.zip" ./*
timed kwt "$kwzip" -q -s $(( partk * 1024 )) "$work/kwtext/set.zip" ./*.log ./*.csv
timed izt zip -q -9 -s "${partk}k" "$work/iztext/set.zip" ./*.log ./*.csv
kwtsize=$(du -cb "$work"/kwtext/* | tail -1 | cut -f1)
iztsize=$(du -cb "$work"/iztext/* | tail -1 | cut -f1)
textsize=$(du -cb ./*.log ./*.csv | tail -1 | cut -f1)
kwsize=$(du -cb "$work"/kw/* | tail -1 | cut -f1)
izsize=$(du -cb "$work"/infozip/* | tail -1 | cut -f1)
kwparts=$(ls "$work/kw" | wc -l)
izparts=$(ls "$work/infozip" | wc -l)

echo "== check: 7z t on both sets"
7z t "$work/kw/set.zip" | grep -E "^(Everything is Ok|ERROR)" || true
7z t "$work/kwtext/set.zip" | grep -E "^(Everything is Ok|ERROR)" || true

echo "== memory with a 2 GiB sparse file (should match the corpus run)"
truncate -s 2G "$work/sparse.dat"
timed sp "$kwzip" -q -s $(( partk * 1024 )) "$work/sparse.zip" "$work/sparse.dat"
rm -f "$work"/sparse.*

printf '\n%-28s %12s %14s %7s %10s\n' "" "time (s)" "size (bytes)" "parts" "peak RSS"
printf '%-28s %12.2f %14d %7d %7d KiB\n' "kwzip (parallel deflate)" "$kw" "$kwsize" "$kwparts" "$kw_rss"
printf '%-28s %12.2f %14d %7d %7d KiB\n' "Info-ZIP zip -9 -s" "$iz" "$izsize" "$izparts" "$iz_rss"
printf '%-28s %12.2f %14s %7s %7d KiB\n' "kwzip, 2 GiB sparse file" "$sp" "" "" "$sp_rss"
printf '%-28s %12.2f %14d %7s %7d KiB\n' "kwzip, text part" "$kwt" "$kwtsize" "" "$kwt_rss"
printf '%-28s %12.2f %14d %7s %7d KiB\n' "Info-ZIP, text part" "$izt" "$iztsize" "" "$izt_rss"
echo "   (text part: $textsize bytes of logs and CSV)"
echo
printf 'time ratio kwzip / zip:  %.3f (whole corpus), %.3f (text part)\n' \
  "$(awk -v a="$kw" -v b="$iz" 'BEGIN { print a / b }')" "$(awk -v a="$kwt" -v b="$izt" 'BEGIN { print a / b }')"
printf 'size ratio kwzip / zip:  %.4f   (target: at most 0.99), whole corpus\n' "$(awk -v a="$kwsize" -v b="$izsize" 'BEGIN { print a / b }')"
printf 'size ratio kwzip / zip:  %.4f   (target: at most 0.95), text part\n' "$(awk -v a="$kwtsize" -v b="$iztsize" 'BEGIN { print a / b }')"
printf 'peak memory of kwzip:    %.1f MiB (target: under 100 MiB)\n' "$(awk -v a="$kw_rss" 'BEGIN { print a / 1024 }')"
