#!/usr/bin/env bash
# FTP upload benchmark: a SIZE_MIB file uploaded on loopback by
# TKWFtpPlus::MandaArquivo (8192-byte blocks, one progress event each) and by
# `curl -T`, in the same run, alternating, ROUNDS each, against two servers:
#   - the pyftpdlib fixture of the tests (tests/fixtures/ftpserver.py);
#   - vsftpd (Debian's package), started here on a free loopback port with
#     its anonymous account writing into a temporary folder, and stopped at
#     the end (no system service, no system account).
# Prints, per server, both throughputs (median and best of the rounds) and the
# ratio of the medians (the target is at least 0.90), and the component's peak
# resident memory for a 16 MiB and a SIZE_MIB upload (it must not grow with
# the file size).
#   bench/bench_ftp_upload.sh BUILD [SIZE_MIB] [ROUNDS]
set -euo pipefail
build=${1:-build}
size_mib=${2:-256}
rounds=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
bench=$build/bench/kw_ftp_upload_bench
[ -x "$bench" ] || { echo "missing $bench (build first)"; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kwbench-XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/local"
big=$work/local/big.bin
small=$work/local/small.bin
# Incompressible content, made once.
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$big"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$small"
bytes=$(stat -c %s "$big")

. "$here/vsftpd.sh"

# median and best of a list of times
stats() { echo "$1" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1] }'; }

summary=
# bench_server NAME PORT USER PASSWORD FOLDER DISK_FOLDER
bench_server() {
  local name=$1 port=$2 user=$3 password=$4 folder=$5 disk=$6
  local times_curl= times_kw= rss_big= rss_small= t t_curl got total rss events
  echo "server: $name on 127.0.0.1:$port; file: $size_mib MiB; $rounds rounds"
  for r in $(seq "$rounds"); do
    rm -f "$disk/big.bin"
    # From the STOR on, as the component's time counts from MandaArquivo on
    # (its login is done before); the component's time also holds the size
    # check and the rename after the upload.
    t=$(curl -s -o /dev/null -w '%{time_total} %{time_pretransfer}' -T "$big" \
          "ftp://$user:$password@127.0.0.1:$port/$folder/big.bin" | awk '{ printf "%.6f", $1 - $2 }')
    got=$(stat -c %s "$disk/big.bin")
    [ "$got" = "$bytes" ] || { echo "curl upload incomplete ($got of $bytes)"; exit 1; }
    times_curl="$times_curl $t"
    t_curl=$t
    rm -f "$disk/big.bin"
    read -r t total rss events < <("$bench" 127.0.0.1 "$port" "$user" "$password" "$big" "/$folder")
    got=$(stat -c %s "$disk/big.bin")
    [ "$got" = "$bytes" ] || { echo "component upload incomplete ($got of $bytes)"; exit 1; }
    times_kw="$times_kw $t"
    rss_big=$rss
    echo "round $r: curl -T ${t_curl}s, TKWFtpPlus ${t}s ($events progress events)"
  done
  rm -f "$disk/small.bin"
  read -r _ _ rss_small _ < <("$bench" 127.0.0.1 "$port" "$user" "$password" "$small" "/$folder")
  rm -f "$disk/big.bin" "$disk/small.bin"

  local med_curl best_curl med_kw best_kw
  read -r med_curl best_curl < <(stats "$times_curl")
  read -r med_kw best_kw < <(stats "$times_kw")
  summary+=$(awk -v n="$name" -v b="$bytes" -v c="$med_curl" -v cb="$best_curl" -v k="$med_kw" -v kb="$best_kw" \
      -v rs="$rss_small" -v rb="$rss_big" -v m="$size_mib" 'BEGIN {
    mib = b / 1048576
    printf "%s\n", n
    printf "  curl -T:    median %7.1f MiB/s (%.3f s), best %7.1f MiB/s\n", mib / c, c, mib / cb
    printf "  TKWFtpPlus: median %7.1f MiB/s (%.3f s), best %7.1f MiB/s\n", mib / k, k, mib / kb
    r = c / k
    printf "  ratio TKWFtpPlus / curl -T (medians): %.2f (target >= 0.90) %s\n", r, (r >= 0.9 ? "OK" : "BELOW TARGET")
    printf "  peak RSS of the uploader: %d KiB for 16 MiB, %d KiB for %d MiB\n", rs, rb, m
  }')$'\n'
}

# --- the pyftpdlib fixture
mkdir -p "$work/py/up"
exec 3< <(/usr/bin/python3 "$src/tests/fixtures/ftpserver.py" --root "$work/py" --port 0 \
            --user bench --password bench & echo "pid $!"; wait)
read -r _ py_pid <&3
pids+=("$py_pid")
read -r py_port <&3
bench_server "pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)')" \
  "$py_port" bench bench up "$work/py/up"

# --- vsftpd: its anonymous account (Debian's "ftp" user), chrooted into a
# root it cannot write, uploading into a folder it owns.
if vsftpd_start "$work/vs" "$work/vs/root" 0 up; then
  pids+=("$vs_pid")
  bench_server "vsftpd $(dpkg-query -W -f='${Version}' vsftpd 2>/dev/null || echo '?')" \
    "$vs_port" anonymous bench up "$work/vs/root/up"
else
  summary+="vsftpd: not installed, no ftp account, or not run as root (vsftpd starts as root): skipped"$'\n'
fi

echo
printf '%s' "$summary"
