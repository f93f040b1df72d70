#!/usr/bin/env bash
# Whole-send benchmark on the corpus of bench/corpus.py (about 300 MiB: logs and
# text, incompressible bytes, files with store-only extensions), against
# loopback FTP servers. Seven runs:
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
# 6. Parts on parallel connections over long paths: 12 MiB of files the packer
#    stores (random bytes in .jpg files), the fixture's throttle capping each
#    data connection at 256 KiB/s (KW_BENCH_PATH_RATE; a long path limits each
#    TCP connection, not their sum). The whole send with connections=4
#    against `curl -T` of that send's own parts, all on one connection, at
#    the same cap (target: at most 0.35); the send with connections=1 for
#    reference, and when each part of the 4-connection send went up (its
#    connection from the program's log, start and end from the server's
#    file times). pyftpdlib lets about the first second's bytes of each data
#    connection through unpaced: the parts (about 0.8 MiB) are well above it.
#    curl idles on its own between parts: the ratio is also given without
#    those seconds, which is the one that tells about the program.
#
# 7. vsftpd without a limit, 2 connections against 1: the corpus of run 2, the
#    send with connections=2 and with connections=1 (target: 2 no slower
#    than 1, a ratio of at most 1.0 but for noise). Skipped as run 2 is.
#
# In every run of the program the temporary folder is sampled while the send
# runs (target: at most the parts on their way and two more, that is the
# connections + 2 parts, + 1 MiB) and the program's peak resident memory is
# taken (target: under 100 MiB).
#   bench/bench_send.sh BUILD        (KW_BENCH_MB sets the corpus size in MiB,
#                                     KW_BENCH_LINK the link in bytes per second,
#                                     KW_BENCH_SLOW_LINK the slow one of run 5,
#                                     KW_BENCH_BASELINE an earlier kwupload,
#                                     KW_BENCH_PATH_RATE the cap of run 6,
#                                     KW_BENCH_RUNS the runs to make, e.g.
#                                     "6 7"; all by default. Runs 2 to 4 use
#                                     run 1's Info-ZIP parts and make run 1
#                                     too.)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
mb=${KW_BENCH_MB:-300}
link=${KW_BENCH_LINK:-$((20 * 1024 * 1024))}
slow_link=${KW_BENCH_SLOW_LINK:-$((512 * 1024))}
baseline=${KW_BENCH_BASELINE:-}
path_rate=${KW_BENCH_PATH_RATE:-262144}
runs=" $(echo ${KW_BENCH_RUNS:-1 2 3 4 5 6 7} | tr ',' ' ') "
want() { case "$runs" in *" $1 "*) return 0 ;; esac; return 1; }
if { want 2 || want 3 || want 4; } && ! want 1; then runs=" 1$runs"; fi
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

if want 1 || want 5 || want 7; then
  echo "== corpus: about $mb MiB"
  python3 "$here/corpus.py" "$work/corpus" "$mb"
  total=$(du -cb "$work"/corpus/* | tail -1 | cut -f1)
  part=$(( total / 15 ))
fi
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
# of the files named by $inputs (default: the whole corpus), on $connections
# connections (the program's default when empty); sets kw (s), kw_start (the
# start, seconds since the epoch), rss (KiB) and peaktmp (bytes).
connections=
send_with_kwupload() {
  local prog=${1:-$work/prog}
  rm -rf "$work/tmp"; mkdir -p "$work/tmp"
  printf '[ftp]\nhost=127.0.0.1\nport=%s\nuser=%s\npassword=%s\npassive=1\n' "$port" "$user" "$password" \
    > "$prog/kwUpload.ftp.cnf"
  if [ -n "$connections" ]; then printf 'connections=%s\n' "$connections" >> "$prog/kwUpload.ftp.cnf"; fi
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
  kw_start=$t0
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

# upload_parts_on_one_connection FOLDER URL: one curl -T of every file of
# FOLDER, in name order, over one control connection; sets up (s) and
# curl_idle (s): curl 7.88 on a reused connection often waits a whole second
# (its poll's timeout) between the server's passive reply (227/229) and
# opening the data connection, with EPSV and PASV alike: time that is neither
# the link's nor the server's, taken from curl's own trace.
upload_parts_on_one_connection() {
  local t0 t1 names
  names=$(cd "$1" && ls | paste -sd, -)
  t0=$(date +%s.%N)
  ( cd "$1" && curl -s -v --trace-time --ftp-create-dirs -T "{$names}" "$2" 2> "$work/curl-trace" ) ||
    echo "!! curl -T {$names} failed"
  t1=$(date +%s.%N)
  up=$(seconds "$t0" "$t1")
  curl_idle=$(awk '
    function t(s,  a) { split(s, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    / < 22[79] / { reply = t($1) }
    / Trying / && reply != "" { d = t($1) - reply; if (d < 0) d += 86400; idle += d; reply = "" }
    END { printf "%.3f\n", idle }' "$work/curl-trace")
}

# part_timeline ROOT: when each part of the last send (received under ROOT)
# went up, in seconds from the send's start: its connection from the
# program's log, its start and end from the server's file times (made at the
# STOR, last written at its end; the rename keeps both).
part_timeline() {
  python3 - "$1" "$kw_start" "$work/state/kwentra/kwupload.log" <<'PY'
import os, re, subprocess, sys
root, start, log = sys.argv[1], float(sys.argv[2]), sys.argv[3]
block = open(log, encoding="utf-8").read().split("Envio automático")[-1]
lane = {m.group(1): m.group(2) or "1"
        for m in re.finditer(r"Parte: (\S+) \(\d+ bytes\)(?: pela conexão (\d+))?", block)}
# Birth times are not in os.stat: GNU stat gives them.
paths = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files if f in lane]
rows = []
if paths:
    out = subprocess.run(["stat", "-c", "%.9W %.9Y %s %n"] + paths, capture_output=True, text=True).stdout
    for line in out.splitlines():
        born, written, size, path = line.split(" ", 3)
        name = os.path.basename(path)
        rows.append((float(born) - start, float(written) - start, name, int(size)))
rows.sort()
print("%-34s %10s %5s %8s %8s %8s" % ("part (seconds from the start)", "bytes", "conn", "start", "end", "took"))
for born, written, name, size in rows:
    print("%-34s %10d %5s %8.2f %8.2f %8.2f" % (name, size, lane[name], born, written, written - born))
others = [w for b, w, n, _ in rows if not n.endswith(".zip")]
last = [r for r in rows if r[2].endswith(".zip")]
if others and last:
    print("the .zip part alone: %.2f s of upload, whole %.2f s after the last other part"
          % (last[0][1] - last[0][0], last[0][1] - max(others)))
PY
}

report_kwupload() {
  local root=$1
  local biggest
  biggest=$(find "$root" -path "$root/peer" -prune -o -type f -name '*.z*' -printf '%s\n' | sort -n | tail -1)
  local held=$(( ${connections:-2} + 2 ))
  printf 'peak of the temporary folder: %.1f MiB (target: at most %d parts + 1 MiB = %.1f MiB)\n' \
    "$(awk -v a="$peaktmp" 'BEGIN { print a / 1048576 }')" "$held" \
    "$(awk -v p="${biggest:-0}" -v n="$held" 'BEGIN { print (n * p + 1048576) / 1048576 }')"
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
if want 1; then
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
  # The customer's folder the program made, made beforehand on vsftpd (whose
  # anonymous root cannot be written; "0000" without a customer database).
  code=$(find "$work/root" -mindepth 1 -maxdepth 1 -type d ! -name peer -printf '%f\n' | head -1)
fi

# --- 2. No limit, vsftpd ------------------------------------------------------------
if want 2; then
  echo
  echo "== 2. loopback without a limit, vsftpd"
  saved_user=$user saved_password=$password
  user=anonymous password=bench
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
fi

# --- 3. A 20 MiB/s link -----------------------------------------------------------
if want 3; then
  echo
  echo "== 3. all data connections together limited to $(( link / 1048576 )) MiB/s"
  start_server "$work/root-link" "link:$link"
  send_with_kwupload
  report_kwupload "$work/root-link"
  against_curl "$work/root-link"
  stop_server
fi

# --- 4. A 20 MiB/s link, vsftpd's own limit ---------------------------------------
if want 4; then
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
fi

# --- 5. The logs alone: loopback without a limit, and a slow link -------------------
if want 5; then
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
  # The levels the packing chose (the send's own log line).
  grep -a "Níveis de compactação usados" "$work/state/kwentra/kwupload.log" | tail -1 | sed 's/^ */levels: /'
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
fi

# --- 6. Parts on parallel connections over long paths -------------------------------
if want 6; then
  echo
  echo "== 6. parts on parallel connections, each data connection at most $(( path_rate / 1024 )) KiB/s"
  # 12 MiB that the packer stores as they are (.jpg: random bytes), so that
  # the parts are the link's work, not the processor's.
  mkdir -p "$work/stored"
  for i in $(seq -w 0 11); do head -c 1048576 /dev/urandom > "$work/stored/foto$i.jpg"; done
  inputs="$work/stored/*"
  echo "   $(du -cb "$work"/stored/* | tail -1 | cut -f1) bytes in 12 files; part size $(( 12 * 1048576 / 15 )) bytes"
  start_server "$work/root-paths" "throttle:$path_rate"
  connections=4
  send_with_kwupload
  kw4=$kw
  report_kwupload "$work/root-paths"
  part_timeline "$work/root-paths"
  connections=
  rm -rf "$work/own"; mkdir -p "$work/own"
  find "$work/root-paths" -type f -name '*.z*' -exec cp {} "$work/own/" \;
  stop_server
  # The same parts on one connection, against a fresh server.
  start_server "$work/root-paths-curl" "throttle:$path_rate"
  upload_parts_on_one_connection "$work/own" "ftp://$user:$password@127.0.0.1:$port/curl/$day/"
  stop_server
  cu1=$up cu1_idle=$curl_idle
  start_server "$work/root-paths-1" "throttle:$path_rate"
  connections=1
  send_with_kwupload
  kw1=$kw
  report_kwupload "$work/root-paths-1"
  connections=
  stop_server
  printf '\n%-52s %10s %6s\n' "" "time (s)" "parts"
  printf '%-52s %10.2f %6d\n' "kwupload, connections=4 (pack and upload)" "$kw4" "$(ls "$work/own" | wc -l)"
  printf '%-52s %10.2f\n' "curl -T of its parts on one connection (upload only)" "$cu1"
  printf '%-52s %10.2f\n' "   the same less curl's idle waits" "$(seconds "$cu1_idle" "$cu1")"
  printf '%-52s %10.2f\n' "kwupload, connections=1 (reference)" "$kw1"
  printf 'time ratio kwupload on 4 / curl on 1:    %.3f   (target: at most 0.35)\n' \
    "$(awk -v a="$kw4" -v b="$cu1" 'BEGIN { print a / b }')"
  printf "   less curl's idle waits:             %.3f   (target: at most 0.35; the fair one)\n" \
    "$(awk -v a="$kw4" -v b="$cu1" -v c="$cu1_idle" 'BEGIN { print a / (b - c) }')"
  printf 'time ratio kwupload on 4 / on 1:         %.3f   (reported)\n' \
    "$(awk -v a="$kw4" -v b="$kw1" 'BEGIN { print a / b }')"
  inputs=
fi

# --- 7. vsftpd without a limit, 2 connections against 1 ------------------------------
if want 7; then
  echo
  echo "== 7. loopback without a limit, vsftpd: 2 connections against 1"
  saved_user=$user saved_password=$password
  user=anonymous password=bench
  if start_vsftpd "$work/vsroot-2" "${code:-0000}"; then
    connections=2
    send_with_kwupload
    kw2=$kw
    report_kwupload "$work/vsroot-2"
    part_timeline "$work/vsroot-2"
    stop_vsftpd
    start_vsftpd "$work/vsroot-1" "${code:-0000}" || echo "!! vsftpd did not start again"
    connections=1
    send_with_kwupload
    kw1=$kw
    report_kwupload "$work/vsroot-1"
    stop_vsftpd
    connections=
    printf '\n%-34s %10s\n' "" "time (s)"
    printf '%-34s %10.2f\n' "kwupload, connections=2" "$kw2"
    printf '%-34s %10.2f\n' "kwupload, connections=1" "$kw1"
    printf 'time ratio 2 / 1 connections: %.3f   (target: at most 1.0, but for noise)\n' \
      "$(awk -v a="$kw2" -v b="$kw1" 'BEGIN { print a / b }')"
  else
    echo "vsftpd: not installed, no ftp account, or not run as root (vsftpd starts as root): skipped"
  fi
  user=$saved_user password=$saved_password
fi
