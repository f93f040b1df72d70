#!/usr/bin/env bash
# Whole-send benchmark on the corpus of bench/corpus.py (about 300 MiB: logs and
# text, incompressible bytes, files with store-only extensions), against
# loopback FTP servers. Five runs:
#
# 1. No limit, the pyftpdlib fixture: the program's unattended send (pack into
#    a split archive and upload each part as soon as it is written) against the
#    same job done with Info-ZIP `zip -9 -s <same part size>` followed by
#    `curl -T` of every part. Reported: time ratio (the Python server takes a
#    share of the same two cores) and size ratio (target: at most 0.99).
# 2. No limit, vsftpd (installed by `make bench`; started here as root on a
#    free loopback port by bench/vsftpd.sh; skipped otherwise): the
#    same comparison, the peer's packing time taken from run 1. Target: the
#    program at most 0.40 of the peer's time.
# 3. The fixture's link emulation: all data connections together limited to
#    20 MiB/s (a fast office link). The program's whole send against the time
#    `curl -T` takes to upload the program's own parts at the same limit
#    (target: at most 1.1, the packing hidden behind the upload) and Info-ZIP's
#    parts (target: at most 1.0, what the customer had before: a smaller
#    archive arrives sooner).
#
# 4. vsftpd with its own rate limit (anon_max_rate: each transfer at 20 MiB/s):
#    the same two comparisons as run 3. The fixture's link emulation is
#    Python reading 8 KiB at a time and takes much of a core, which the
#    packing then competes for; a real link takes nothing from the
#    customer's processor, and vsftpd's limit next to nothing.
#
# 5. The logs alone (sistema*.log, 40 % of the corpus), where the packing's
#    level pays most:
#    a. loopback without a limit (the fixture): the send is bound by the
#       processor, and its deflate level must stay at 9 (the upload always
#       waits for parts): reported against `kwzip -l 9` packing the same
#       files, and against an earlier build of the program when
#       KW_BENCH_BASELINE names its kwupload (target: no slower);
#    b. the fixture's link emulation at 512 KiB/s (a slow customer link,
#       KW_BENCH_SLOW_LINK): the whole send against `curl -T` of Info-ZIP's
#       `zip -9 -s` parts of the same files at the same limit (target: at
#       most 0.94; the packing, far ahead of the link, climbs above 9).
#       Sizes reported beside `kwzip -l 9` and `kwzip -l 12`.
#
# In every run of the program the temporary folder is sampled while the send
# runs (target: at most 3 parts + 1 MiB) and the program's peak resident
# memory is taken (target: under 100 MiB).
#   bench/bench_send.sh BUILD        (KW_BENCH_MB sets the corpus size in MiB,
#                                     KW_BENCH_LINK the link in bytes per second,
#                                     KW_BENCH_SLOW_LINK the slow one of run 5,
#                                     KW_BENCH_BASELINE an earlier kwupload)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
mb=${KW_BENCH_MB:-300}
link=${KW_BENCH_LINK:-$((20 * 1024 * 1024))}
slow_link=${KW_BENCH_SLOW_LINK:-$((512 * 1024))}
baseline=${KW_BENCH_BASELINE:-}
command -v curl >/dev/null && command -v zip >/dev/null || { echo "needs curl and zip"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kwbench-send-XXXXXX")
chmod 755 "$work"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "${vs_pid:-}" ]; then kill "$vs_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/corpus" "$work/prog" "$work/run" "$work/cfg" "$work/state" "$work/iz" "$work/runtime" "$work/izlogs"
chmod 700 "$work/runtime"

echo "== corpus: about $mb MiB"
python3 "$here/corpus.py" "$work/corpus" "$mb"
total=$(du -cb "$work"/corpus/* | tail -1 | cut -f1)
part=$(( total / 15 ))
user=bench password=bench
cp "$build/app/kwupload" "$work/prog/"
if [ -n "$baseline" ]; then mkdir -p "$work/prog-base" && cp "$baseline" "$work/prog-base/kwupload"; fi
day=$(date +%Y%m%d)

# start_server ROOT [FAULT...]: the fixture on a free loopback port ($port).
start_server() {
  local root=$1; shift
  local faults=()
  for f in "$@"; do faults+=(--fault "$f"); done
  rm -rf "$root"; mkdir -p "$root"
  exec 3< <(/usr/bin/python3 "$src/tests/fixtures/ftpserver.py" --root "$root" --port 0 \
              --user "$user" --password "$password" "${faults[@]}" & echo "pid $!"; wait)
  read -r _ server_pid <&3
  read -r port <&3
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
seconds() { awk -v a="$2" -v b="$1" 'BEGIN { print a - b }'; }

# send_with_kwupload [PROGRAM_FOLDER]: the program's unattended send to $port
# of the files named by $inputs (default: the whole corpus); sets kw (s), rss
# (KiB) and peaktmp (bytes).
send_with_kwupload() {
  local prog=${1:-$work/prog}
  rm -rf "$work/tmp"; mkdir -p "$work/tmp"
  printf '[ftp]\nhost=127.0.0.1\nport=%s\nuser=%s\npassword=%s\npassive=1\n' "$port" "$user" "$password" \
    > "$prog/kwUpload.ftp.cnf"
  ls ${inputs:-"$work"/corpus/*} > "$work/run/kwupload.lst.cnf"
  rm -f "$work/peaktmp"
  # One process samples the folder: a shell loop forks du, cut and sleep
  # twenty times a second and takes a good share of the cores being measured.
  python3 - "$work/tmp" "$work/done" "$work/peaktmp" <<'PY' &
import os, sys, time
folder, done, out = sys.argv[1:4]
def size(top):
    n = 0
    for d, _, files in os.walk(top):
        for f in files:
            try:
                n += os.lstat(os.path.join(d, f)).st_size
            except OSError:
                pass
    return n
peak = 0
while not os.path.exists(done):
    peak = max(peak, size(folder))
    time.sleep(0.05)
open(out, "w").write("%d\n" % peak)
PY
  local sampler=$!
  sync
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  ( cd "$work/run" && TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/cfg" XDG_STATE_HOME="$work/state" \
      XDG_RUNTIME_DIR="$work/runtime" \
      QT_QPA_PLATFORM=offscreen /usr/bin/time -f %M -o "$work/rss" "$prog/kwupload" ) || rc=$?
  t1=$(date +%s.%N)
  touch "$work/done"; wait "$sampler" || true; rm -f "$work/done"
  [ "$rc" = 0 ] || echo "!! kwupload exited with $rc"
  kw=$(seconds "$t0" "$t1")
  rss=$(tail -1 "$work/rss")
  peaktmp=$(cat "$work/peaktmp" 2>/dev/null || echo 0)
}

. "$here/vsftpd.sh"

# start_vsftpd ROOT FOLDER...: vsftpd on a free loopback port ($port), every
# transfer limited to $vs_rate bytes per second when set; false when it
# cannot run.
start_vsftpd() {
  local root=$1; shift
  vsftpd_start "$work" "$root" "${vs_rate:-0}" "$@" || return 1
  port=$vs_port
}
stop_vsftpd() { vsftpd_stop; }

# upload_parts FOLDER URL: curl -T of every file of FOLDER, in name order;
# sets up (s).
upload_parts() {
  local t0 t1
  t0=$(date +%s.%N)
  for f in "$1"/*; do
    curl -s --ftp-create-dirs -T "$f" "$2" || echo "!! curl -T $f failed"
  done
  t1=$(date +%s.%N)
  up=$(seconds "$t0" "$t1")
}

report_kwupload() {
  local root=$1
  local biggest
  biggest=$(find "$root" -path "$root/peer" -prune -o -type f -name '*.z*' -printf '%s\n' | sort -n | tail -1)
  printf 'peak of the temporary folder: %.1f MiB (target: at most 3 parts + 1 MiB = %.1f MiB)\n' \
    "$(awk -v a="$peaktmp" 'BEGIN { print a / 1048576 }')" \
    "$(awk -v p="${biggest:-0}" 'BEGIN { print (3 * p + 1048576) / 1048576 }')"
  printf 'peak memory of kwupload:      %.1f MiB (target: under 100 MiB)\n' "$(awk -v a="$rss" 'BEGIN { print a / 1024 }')"
  local zipfile
  zipfile=$(find "$root" -path "$root/peer" -prune -o -name '*.zip' -print | head -1)
  echo "7z t on the received set: $(7z t "$zipfile" | grep -E "^(Everything is Ok|ERROR)" | head -1)"
}

# against_curl ROOT: after a send at the link's limit, the program's own parts
# (under ROOT) and then Info-ZIP's uploaded by curl -T to the same server at
# the same limit; prints the times and both ratios.
against_curl() {
  rm -rf "$work/own"; mkdir -p "$work/own"
  find "$1" -type f -name '*.z*' -exec cp {} "$work/own/" \;
  upload_parts "$work/own" "ftp://$user:$password@127.0.0.1:$port/curl/$day/"
  local cu=$up
  upload_parts "$work/iz" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
  local cuiz=$up
  printf '\n%-44s %10s\n' "" "time (s)"
  printf '%-44s %10.2f\n' "kwupload (pack and upload)" "$kw"
  printf '%-44s %10.2f\n' "curl -T of kwupload's parts (upload only)" "$cu"
  printf '%-44s %10.2f\n' "curl -T of Info-ZIP's parts (upload only)" "$cuiz"
  printf 'time ratio kwupload / curl of its parts:     %.3f   (target: at most 1.1)\n' "$(awk -v a="$kw" -v b="$cu" 'BEGIN { print a / b }')"
  printf "time ratio kwupload / curl of Info-ZIP's:    %.3f   (target: at most 1.0)\n" "$(awk -v a="$kw" -v b="$cuiz" 'BEGIN { print a / b }')"
}

# --- 1. No limit, pyftpdlib ------------------------------------------------------
echo "== 1. loopback without a limit, pyftpdlib fixture"
start_server "$work/root"
echo "   $total bytes in $(ls "$work/corpus" | wc -l) files; part size $part bytes; FTP fixture on 127.0.0.1:$port"
send_with_kwupload
kwsize=$(find "$work/root" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
kwparts=$(find "$work/root" -type f | wc -l)
report_kwupload "$work/root"

t0=$(date +%s.%N)
( cd "$work/corpus" && zip -q -9 -s "$(( part / 1024 ))k" "$work/iz/peer.zip" ./* )
t1=$(date +%s.%N)
izzip=$(seconds "$t0" "$t1")
upload_parts "$work/iz" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
iz=$(awk -v a="$izzip" -v b="$up" 'BEGIN { print a + b }')
izsize=$(du -cb "$work"/iz/* | tail -1 | cut -f1)
izparts=$(ls "$work/iz" | wc -l)

printf '\n%-34s %10s %14s %6s\n' "" "time (s)" "size (bytes)" "parts"
printf '%-34s %10.2f %14d %6d\n' "kwupload (unattended send)" "$kw" "$kwsize" "$kwparts"
printf '%-34s %10.2f %14d %6d\n' "zip -9 -s + curl -T" "$iz" "$izsize" "$izparts"
printf '   (of which zip -9 -s %.2f s)\n' "$izzip"
printf 'time ratio kwupload / peer:   %.3f   (reported; the Python server shares the cores)\n' "$(awk -v a="$kw" -v b="$iz" 'BEGIN { print a / b }')"
printf 'size ratio kwupload / peer:   %.4f  (target: at most 0.99)\n' "$(awk -v a="$kwsize" -v b="$izsize" 'BEGIN { print a / b }')"
stop_server

# --- 2. No limit, vsftpd ------------------------------------------------------------
echo
echo "== 2. loopback without a limit, vsftpd"
saved_user=$user saved_password=$password
user=anonymous password=bench
# The customer's folder the program made in run 1, made here beforehand.
code=$(find "$work/root" -mindepth 1 -maxdepth 1 -type d ! -name peer -printf '%f\n' | head -1)
if start_vsftpd "$work/vsroot" "${code:-0000}" peer; then
  send_with_kwupload
  report_kwupload "$work/vsroot"
  upload_parts "$work/iz" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
  vsiz=$(awk -v a="$izzip" -v b="$up" 'BEGIN { print a + b }')
  printf '\n%-34s %10s\n' "" "time (s)"
  printf '%-34s %10.2f\n' "kwupload (unattended send)" "$kw"
  printf '%-34s %10.2f   (zip -9 -s of run 1: %.2f s)\n' "zip -9 -s + curl -T" "$vsiz" "$izzip"
  printf 'time ratio kwupload / peer:   %.3f   (target: at most 0.40)\n' "$(awk -v a="$kw" -v b="$vsiz" 'BEGIN { print a / b }')"
  stop_vsftpd
else
  echo "vsftpd: not installed, no ftp account, or not run as root (vsftpd starts as root): skipped"
fi
user=$saved_user password=$saved_password

# --- 3. A 20 MiB/s link -----------------------------------------------------------
echo
echo "== 3. all data connections together limited to $(( link / 1048576 )) MiB/s"
start_server "$work/root-link" "link:$link"
send_with_kwupload
report_kwupload "$work/root-link"
against_curl "$work/root-link"
stop_server

# --- 4. A 20 MiB/s link, vsftpd's own limit ---------------------------------------
echo
echo "== 4. vsftpd, every transfer limited to $(( link / 1048576 )) MiB/s"
saved_user=$user saved_password=$password
user=anonymous password=bench
if vs_rate=$link start_vsftpd "$work/vsroot-link" "${code:-0000}" peer curl; then
  send_with_kwupload
  report_kwupload "$work/vsroot-link"
  against_curl "$work/vsroot-link"
  stop_vsftpd
else
  echo "vsftpd: not installed, no ftp account, or not run as root (vsftpd starts as root): skipped"
fi
user=$saved_user password=$saved_password

# --- 5. The logs alone: loopback without a limit, and a slow link -------------------
echo
logs=("$work"/corpus/sistema*.log)
logs_total=$(du -cb "${logs[@]}" | tail -1 | cut -f1)
logs_part=$(( logs_total / 15 ))
echo "== 5. the logs alone: $logs_total bytes in ${#logs[@]} files; part size $logs_part bytes"
inputs="$work/corpus/sistema*.log"
# set_size ROOT: bytes of the program's set received under ROOT (not the peer's).
set_size() { find "$1" -path "$1/peer" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# The writer at a fixed level, for the sizes the levels give and the packing
# time at level 9 (a send bound by the processor takes at least that).
for level in 9 12; do
  rm -rf "$work/kz"; mkdir -p "$work/kz"
  t0=$(date +%s.%N)
  "$build/platform/zip/kwzip" -q -l "$level" -s "$logs_part" "$work/kz/logs.zip" "${logs[@]}" >/dev/null
  t1=$(date +%s.%N)
  eval "kz${level}_time=$(seconds "$t0" "$t1")"
  eval "kz${level}_size=$(du -cb "$work"/kz/* | tail -1 | cut -f1)"
done
rm -rf "$work/kz"
( cd "$work/corpus" && zip -q -9 -s "$(( logs_part / 1024 ))k" "$work/izlogs/peer.zip" ./sistema*.log )
izlogs_size=$(du -cb "$work"/izlogs/* | tail -1 | cut -f1)

echo "-- 5a. loopback without a limit, pyftpdlib fixture"
start_server "$work/root-logs"
send_with_kwupload
report_kwupload "$work/root-logs"
kw_fast=$kw
fast_size=$(set_size "$work/root-logs")
printf '\n%-44s %10s %14s\n' "" "time (s)" "size (bytes)"
printf '%-44s %10.2f %14d\n' "kwupload (unattended send)" "$kw_fast" "$fast_size"
printf '%-44s %10.2f %14d\n' "kwzip -l 9 (packing alone)" "$kz9_time" "$kz9_size"
printf 'size ratio kwupload / kwzip -l 9:            %.4f  (target: 1, every block at level 9)\n' \
  "$(awk -v a="$fast_size" -v b="$kz9_size" 'BEGIN { print a / b }')"
printf 'time ratio kwupload / kwzip -l 9:            %.3f   (reported: the start and the last upload come on top)\n' \
  "$(awk -v a="$kw_fast" -v b="$kz9_time" 'BEGIN { print a / b }')"
stop_server
if [ -n "$baseline" ]; then
  start_server "$work/root-logs-base"
  send_with_kwupload "$work/prog-base"
  printf '%-44s %10.2f %14d\n' "earlier kwupload ($baseline)" "$kw" "$(set_size "$work/root-logs-base")"
  printf 'time ratio kwupload / earlier kwupload:      %.3f   (target: at most 1, no slower)\n' \
    "$(awk -v a="$kw_fast" -v b="$kw" 'BEGIN { print a / b }')"
  stop_server
fi

echo
echo "-- 5b. all data connections together limited to $(( slow_link / 1024 )) KiB/s"
start_server "$work/root-slow" "link:$slow_link"
send_with_kwupload
report_kwupload "$work/root-slow"
slow_size=$(set_size "$work/root-slow")
upload_parts "$work/izlogs" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
printf '\n%-44s %10s %14s\n' "" "time (s)" "size (bytes)"
printf '%-44s %10.2f %14d\n' "kwupload (pack and upload)" "$kw" "$slow_size"
printf '%-44s %10.2f %14d\n' "curl -T of Info-ZIP's parts (upload only)" "$up" "$izlogs_size"
printf '%-44s %10s %14d\n' "kwzip -l 9 / -l 12 (sizes only)" "" "$kz9_size"
printf '%-44s %10s %14d\n' "" "" "$kz12_size"
printf "time ratio kwupload / curl of Info-ZIP's:    %.3f   (target: at most 0.94)\n" \
  "$(awk -v a="$kw" -v b="$up" 'BEGIN { print a / b }')"
printf "size ratio kwupload / Info-ZIP's:            %.4f\n" "$(awk -v a="$slow_size" -v b="$izlogs_size" 'BEGIN { print a / b }')"
printf 'share of the level 9 to 12 gain reached:     %.2f   (0: all at level 9, 1: all at level 12)\n' \
  "$(awk -v s="$slow_size" -v a="$kz9_size" -v b="$kz12_size" 'BEGIN { print (a - s) / (a - b) }')"
stop_server
inputs=
