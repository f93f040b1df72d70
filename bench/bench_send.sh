#!/usr/bin/env bash
# Whole-send benchmark on the corpus of bench/corpus.py (about 300 MiB: logs and
# text, incompressible bytes, files with store-only extensions), against the
# loopback FTP fixture. Two runs:
#
# 1. No limit: the program's unattended send (pack into a split archive and
#    upload each part as soon as it is written) against the same job done with
#    Info-ZIP `zip -9 -s <same part size>` followed by `curl -T` of every part.
#    Target: the program at most 0.35 of the peer's time; archive at most 1 %
#    larger.
# 2. The fixture's link emulation: all data connections together limited to
#    20 MiB/s (a fast office link). The program's whole send against the time
#    `curl -T` takes to upload the program's own parts at the same limit, so
#    that the packing shows only where it is not hidden behind the upload.
#    Target: at most 1.1.
#
# In both runs the temporary folder is sampled while the send runs (target: at
# most 3 parts + 1 MiB) and the program's peak resident memory is taken
# (target: under 100 MiB).
#   bench/bench_send.sh BUILD        (KW_BENCH_MB sets the corpus size in MiB,
#                                     KW_BENCH_LINK the link in bytes per second)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
mb=${KW_BENCH_MB:-300}
link=${KW_BENCH_LINK:-$((20 * 1024 * 1024))}
command -v curl >/dev/null && command -v zip >/dev/null || { echo "needs curl and zip"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kwbench-send-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/corpus" "$work/prog" "$work/run" "$work/cfg" "$work/state" "$work/iz" "$work/runtime"
chmod 700 "$work/runtime"

echo "== corpus: about $mb MiB"
python3 "$here/corpus.py" "$work/corpus" "$mb"
total=$(du -cb "$work"/corpus/* | tail -1 | cut -f1)
part=$(( total / 15 ))
user=bench password=bench
cp "$build/app/kwupload" "$work/prog/"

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

# send_with_kwupload: the program's unattended send to $port; sets kw (s),
# rss (KiB) and peaktmp (bytes).
send_with_kwupload() {
  rm -rf "$work/tmp"; mkdir -p "$work/tmp"
  printf '[ftp]\nhost=127.0.0.1\nport=%s\nuser=%s\npassword=%s\npassive=1\n' "$port" "$user" "$password" \
    > "$work/prog/kwUpload.ftp.cnf"
  ls "$work"/corpus/* > "$work/run/kwupload.lst.cnf"
  rm -f "$work/peaktmp"
  ( peak=0
    while [ ! -e "$work/done" ]; do
      n=$(du -sb "$work/tmp" 2>/dev/null | cut -f1)
      [ "${n:-0}" -gt "$peak" ] && peak=$n
      echo "$peak" > "$work/peaktmp"
      sleep 0.05
    done ) &
  local sampler=$!
  sync
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  ( cd "$work/run" && TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/cfg" XDG_STATE_HOME="$work/state" \
      XDG_RUNTIME_DIR="$work/runtime" \
      QT_QPA_PLATFORM=offscreen /usr/bin/time -f %M -o "$work/rss" "$work/prog/kwupload" ) || rc=$?
  t1=$(date +%s.%N)
  touch "$work/done"; wait "$sampler" || true; rm -f "$work/done"
  [ "$rc" = 0 ] || echo "!! kwupload exited with $rc"
  kw=$(seconds "$t0" "$t1")
  rss=$(tail -1 "$work/rss")
  peaktmp=$(cat "$work/peaktmp" 2>/dev/null || echo 0)
}

report_kwupload() {
  local root=$1
  local biggest
  biggest=$(find "$root" -type f -name '*.z*' -printf '%s\n' | sort -n | tail -1)
  printf 'peak of the temporary folder: %.1f MiB (target: at most 3 parts + 1 MiB = %.1f MiB)\n' \
    "$(awk -v a="$peaktmp" 'BEGIN { print a / 1048576 }')" \
    "$(awk -v p="${biggest:-0}" 'BEGIN { print (3 * p + 1048576) / 1048576 }')"
  printf 'peak memory of kwupload:      %.1f MiB (target: under 100 MiB)\n' "$(awk -v a="$rss" 'BEGIN { print a / 1024 }')"
  local zipfile
  zipfile=$(find "$root" -name '*.zip' | head -1)
  echo "7z t on the received set: $(7z t "$zipfile" | grep -E "^(Everything is Ok|ERROR)" | head -1)"
}

# --- 1. No limit ----------------------------------------------------------------
echo "== 1. loopback without a limit"
start_server "$work/root"
echo "   $total bytes in $(ls "$work/corpus" | wc -l) files; part size $part bytes; FTP fixture on 127.0.0.1:$port"
send_with_kwupload
kwsize=$(find "$work/root" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
kwparts=$(find "$work/root" -type f | wc -l)

day=$(date +%Y%m%d)
t0=$(date +%s.%N)
( cd "$work/corpus" && zip -q -9 -s "$(( part / 1024 ))k" "$work/iz/peer.zip" ./* )
for f in "$work"/iz/*; do
  curl -s --ftp-create-dirs -T "$f" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
done
t1=$(date +%s.%N)
iz=$(seconds "$t0" "$t1")
izsize=$(du -cb "$work"/iz/* | tail -1 | cut -f1)
izparts=$(ls "$work/iz" | wc -l)

printf '\n%-34s %10s %14s %6s\n' "" "time (s)" "size (bytes)" "parts"
printf '%-34s %10.2f %14d %6d\n' "kwupload (unattended send)" "$kw" "$kwsize" "$kwparts"
printf '%-34s %10.2f %14d %6d\n' "zip -9 -s + curl -T" "$iz" "$izsize" "$izparts"
printf 'time ratio kwupload / peer:   %.3f   (target: at most 0.35)\n' "$(awk -v a="$kw" -v b="$iz" 'BEGIN { print a / b }')"
printf 'size ratio kwupload / peer:   %.4f  (target: at most 1.01)\n' "$(awk -v a="$kwsize" -v b="$izsize" 'BEGIN { print a / b }')"
report_kwupload "$work/root"
stop_server

# --- 2. A 20 MiB/s link -----------------------------------------------------------
echo
echo "== 2. all data connections together limited to $(( link / 1048576 )) MiB/s"
start_server "$work/root-link" "link:$link"
send_with_kwupload
report_kwupload "$work/root-link"
# The program's own parts, uploaded again by curl at the same limit.
mkdir -p "$work/own"
find "$work/root-link" -type f -name '*.z*' -exec cp {} "$work/own/" \;
t0=$(date +%s.%N)
for f in "$work"/own/*; do
  curl -s --ftp-create-dirs -T "$f" "ftp://$user:$password@127.0.0.1:$port/curl/$day/"
done
t1=$(date +%s.%N)
cu=$(seconds "$t0" "$t1")
printf '\n%-44s %10s\n' "" "time (s)"
printf '%-44s %10.2f\n' "kwupload (pack and upload)" "$kw"
printf '%-44s %10.2f\n' "curl -T of kwupload's parts (upload only)" "$cu"
printf 'time ratio kwupload / curl upload: %.3f   (target: at most 1.1)\n' "$(awk -v a="$kw" -v b="$cu" 'BEGIN { print a / b }')"
stop_server
