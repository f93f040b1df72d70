#!/usr/bin/env bash
# The main job end to end on this machine: a loopback FTP server with a
# temporary root, the program copied beside its upload endpoint settings, a
# few sample files handed over in a hand-over list, the unattended run
# (offscreen when there is no display), then the remote tree
# customer/day/parts and 7-Zip's test of the received set.
# Also saves a picture of the main window as build/kwupload-window.png.
#
#   tools/demo.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/app/kwupload"
[ -x "$exe" ] || { echo "demo: $exe is missing (make build)" >&2; exit 1; }
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/kwdemo-XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT
mkdir -p "$demo/ftp-root" "$demo/bin" "$demo/work/arquivos" "$demo/config" "$demo/tmp"
# Qt's runtime folder: without XDG_RUNTIME_DIR Qt makes one inside TMPDIR
# (and warns), which would show up in the temporary folder checked below.
mkdir -m 700 "$demo/runtime"
export XDG_RUNTIME_DIR="$demo/runtime"

step() { printf '\n== %s\n' "$*"; }

step "FTP server (tests/fixtures/ftpserver.py) on loopback"
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
/usr/bin/python3 "$src/tests/fixtures/ftpserver.py" --root "$demo/ftp-root" --port 0 \
  --user kwentra --password "$password" --log "$demo/ftp.log" >"$demo/ftp.port" 2>"$demo/ftp.err" &
server=$!
for _ in $(seq 200); do
  [ -s "$demo/ftp.port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$demo/ftp.err" >&2; exit 1; }
  sleep 0.1
done
port=$(head -n1 "$demo/ftp.port")
[ -n "$port" ] || { echo "demo: the FTP server gave no port" >&2; exit 1; }
echo "listening on 127.0.0.1:$port, root $demo/ftp-root"

step "Program and its upload endpoint settings"
cp "$exe" "$demo/bin/kwupload"
(umask 077 && cat >"$demo/bin/kwUpload.ftp.cnf" <<CNF
[ftp]
host=127.0.0.1
port=$port
user=kwentra
password=$password
passive=1
CNF
)
echo "$demo/bin/kwupload"
echo "$demo/bin/kwUpload.ftp.cnf (host, port, user, password, passive)"

step "Sample files and the hand-over list"
files="$demo/work/arquivos"
for i in $(seq 1 4000); do echo "$i;venda;$((i * 37 % 1000)),$((i % 100));caixa $((i % 7))"; done >"$files/vendas.csv"
for i in $(seq 1 1500); do echo "linha $i do relatório diário de movimentação"; done >"$files/relatório diário.txt"
head -c 400000 /dev/urandom >"$files/foto.jpg"
printf '%s\r\n' "$files/vendas.csv" "$files/relatório diário.txt" "$files/foto.jpg" \
  "$files/apagado.txt" >"$demo/work/kwupload.lst.cnf"
ls -l "$files" | tail -n +2
echo "kwupload.lst.cnf:"
sed 's/\r$//; s/^/  /' "$demo/work/kwupload.lst.cnf"
echo "  (the last file does not exist: it is skipped, recorded in the send log, and the run ends with 5)"

step "Unattended run (kwupload in $demo/work${QT_QPA_PLATFORM:+, QT_QPA_PLATFORM=$QT_QPA_PLATFORM})"
set +e
(cd "$demo/work" && XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state" TMPDIR="$demo/tmp" \
  timeout 300 "$demo/bin/kwupload")
status=$?
set -e
case $status in
  0) meaning="sent" ;;
  1) meaning="the upload failed" ;;
  2) meaning="the compression failed" ;;
  3) meaning="no connection" ;;
  4) meaning="nothing to send" ;;
  5) meaning="sent, but some listed lines named no file" ;;
  6) meaning="the run could not start the send" ;;
  124) meaning="did not end within 300 s" ;;
  *) meaning="unexpected" ;;
esac
echo "exit status $status: $meaning"
echo "working folder now: $(cd "$demo/work" && ls -d kwupload.lst.cnf*)"
echo "temporary folder now: $(ls -A "$demo/tmp" | wc -l) entries"

step "Send log ($demo/state/kwentra/kwupload.log)"
cat "$demo/state/kwentra/kwupload.log" 2>/dev/null || echo "no log was written"

step "Remote tree (customer/day/parts)"
(cd "$demo/ftp-root" && find . -type f -printf '%P  %s bytes\n' | sort)
zip=$(find "$demo/ftp-root" -type f -name '*.zip' | head -n1)

step "7z t on the received set"
rc7=1
if [ -n "$zip" ]; then
  set +e
  out=$(cd "$(dirname "$zip")" && 7z t "$(basename "$zip")" 2>&1)
  rc7=$?
  set -e
  grep -E '^(Testing|Path|Type|Volumes|Files|Size|Compressed|Everything|ERROR)' <<<"$out" || echo "$out"
else
  echo "no archive was received"
fi

step "Picture of the main window"
if [ -x "$build/tools/kwshot" ]; then
  (cd "$demo/tmp" && XDG_CONFIG_HOME="$demo/config" QT_QPA_PLATFORM=offscreen "$build/tools/kwshot" "$build/kwupload-window.png") || true
fi

# The list names one file that does not exist: 5 is the expected status.
{ [ "$status" = 0 ] || [ "$status" = 5 ]; } && [ "$rc7" = 0 ]
