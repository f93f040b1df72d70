#!/usr/bin/env bash
# Whole-send benchmark: the program's unattended send (compress into a split
# archive, upload every part to the loopback FTP fixture) against the same job
# done with Info-ZIP `zip -9 -s <same part size>` followed by `curl -T` of
# every part, on the corpus of bench/corpus.py (about 300 MiB: logs and text, incompressible
# bytes, files with store-only extensions). Prints both times, their ratio
# (target: at most 0.6), both archive sizes (target: at most 1 % larger) and
# the program's peak resident memory (target: under 100 MiB).
#   bench/bench_send.sh BUILD        (KW_BENCH_MB sets the corpus size in MiB)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
mb=${KW_BENCH_MB:-300}
command -v curl >/dev/null && command -v zip >/dev/null || { echo "needs curl and zip"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kwbench-send-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/corpus" "$work/root" "$work/prog" "$work/run" "$work/tmp" "$work/cfg" "$work/iz"

echo "== corpus: about $mb MiB"
python3 "$(dirname "$0")/corpus.py" "$work/corpus" "$mb"
total=$(du -cb "$work"/corpus/* | tail -1 | cut -f1)
part=$(( total / 15 ))

user=bench password=bench
exec 3< <(/usr/bin/python3 "$src/tests/fixtures/ftpserver.py" --root "$work/root" --port 0 \
            --user "$user" --password "$password" & echo "pid $!"; wait)
read -r _ server_pid <&3
read -r port <&3
echo "   $total bytes in $(ls "$work/corpus" | wc -l) files; part size $part bytes; FTP fixture on 127.0.0.1:$port"

# The program: a copy beside its endpoint settings, started unattended.
cp "$build/app/kwupload" "$work/prog/"
printf '[ftp]\nhost=127.0.0.1\nport=%s\nuser=%s\npassword=%s\npassive=1\n' "$port" "$user" "$password" \
  > "$work/prog/kwUpload.ftp.cnf"
ls "$work"/corpus/* > "$work/run/kwupload.lst.cnf"
sync
t0=$(date +%s.%N)
( cd "$work/run" && TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/cfg" QT_QPA_PLATFORM=offscreen \
    /usr/bin/time -f %M -o "$work/rss" "$work/prog/kwupload" ) || echo "!! kwupload exited with $?"
t1=$(date +%s.%N)
kw=$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')
kwsize=$(find "$work/root" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
kwparts=$(find "$work/root" -type f | wc -l)
zipfile=$(find "$work/root" -name '*.zip' | head -1)
echo "== check: 7z t on the received set"
7z t "$zipfile" | grep -E "^(Everything is Ok|ERROR)" || true

# The peer: Info-ZIP then curl, part by part.
day=$(date +%Y%m%d)
t0=$(date +%s.%N)
( cd "$work/corpus" && zip -q -9 -s "$(( part / 1024 ))k" "$work/iz/peer.zip" ./* )
for f in "$work"/iz/*; do
  curl -s --ftp-create-dirs -T "$f" "ftp://$user:$password@127.0.0.1:$port/peer/$day/"
done
t1=$(date +%s.%N)
iz=$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')
izsize=$(du -cb "$work"/iz/* | tail -1 | cut -f1)
izparts=$(ls "$work/iz" | wc -l)

printf '\n%-34s %10s %14s %6s\n' "" "time (s)" "size (bytes)" "parts"
printf '%-34s %10.2f %14d %6d\n' "kwupload (unattended send)" "$kw" "$kwsize" "$kwparts"
printf '%-34s %10.2f %14d %6d\n' "zip -9 -s + curl -T" "$iz" "$izsize" "$izparts"
printf 'time ratio kwupload / peer: %.3f   (target: at most 0.6)\n' "$(awk -v a="$kw" -v b="$iz" 'BEGIN { print a / b }')"
printf 'size ratio kwupload / peer: %.4f  (target: at most 1.01)\n' "$(awk -v a="$kwsize" -v b="$izsize" 'BEGIN { print a / b }')"
printf 'peak memory of kwupload:    %.1f MiB (target: under 100 MiB)\n' "$(awk -v a="$(tail -1 "$work/rss")" 'BEGIN { print a / 1024 }')"
