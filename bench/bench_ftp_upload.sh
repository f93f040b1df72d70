#!/usr/bin/env bash
# FTP upload benchmark: a 256 MiB file to the loopback pyftpdlib fixture,
# TKWFtpPlus::MandaArquivo (8192-byte blocks, one progress event each) against
# `curl -T` of the same file to the same server, in the same run, alternating,
# ROUNDS each. Prints both throughputs (median and best of the rounds) and the
# ratio of the medians (the target is at least 0.80), and the component's peak
# resident memory for a 16 MiB and a 256 MiB upload (it must not grow with the
# file size). The pyftpdlib server is the bottleneck of both clients here.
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
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/local"
big=$work/local/big.bin
small=$work/local/small.bin
# Incompressible content, made once.
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$big"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$small"

user=bench password=bench
exec 3< <(/usr/bin/python3 "$src/tests/fixtures/ftpserver.py" --root "$work/root" --port 0 \
            --user "$user" --password "$password" & echo "pid $!"; wait)
read -r _ server_pid <&3
read -r port <&3
echo "server: pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)') on 127.0.0.1:$port; file: $size_mib MiB; $rounds rounds"

bytes=$(stat -c %s "$big")
times_curl= times_kw= rss_big= rss_small=
for r in $(seq "$rounds"); do
  rm -f "$work/root/big.bin"
  # From the STOR on, as the component's time counts from MandaArquivo on
  # (its login is done before); the component's time also holds the SIZE
  # check after the upload.
  t=$(curl -s -o /dev/null -w '%{time_total} %{time_pretransfer}' -T "$big" "ftp://$user:$password@127.0.0.1:$port/big.bin" \
      | awk '{ printf "%.6f", $1 - $2 }')
  got=$(stat -c %s "$work/root/big.bin")
  [ "$got" = "$bytes" ] || { echo "curl upload incomplete ($got of $bytes)"; exit 1; }
  times_curl="$times_curl $t"
  t_curl=$t
  rm -f "$work/root/big.bin"
  read -r t total rss events < <("$bench" 127.0.0.1 "$port" "$user" "$password" "$big")
  got=$(stat -c %s "$work/root/big.bin")
  [ "$got" = "$bytes" ] || { echo "component upload incomplete ($got of $bytes)"; exit 1; }
  times_kw="$times_kw $t"
  rss_big=$rss
  echo "round $r: curl -T ${t_curl}s, TKWFtpPlus ${t}s ($events progress events)"
done
rm -f "$work/root/small.bin"
read -r _ _ rss_small _ < <("$bench" 127.0.0.1 "$port" "$user" "$password" "$small")

# median and best of a list of times
stats() { echo "$1" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1] }'; }
read -r med_curl best_curl < <(stats "$times_curl")
read -r med_kw best_kw < <(stats "$times_kw")
awk -v b="$bytes" -v c="$med_curl" -v cb="$best_curl" -v k="$med_kw" -v kb="$best_kw" \
    -v rs="$rss_small" -v rb="$rss_big" -v m="$size_mib" 'BEGIN {
  mib = b / 1048576
  printf "curl -T:    median %7.1f MiB/s (%.3f s), best %7.1f MiB/s\n", mib / c, c, mib / cb
  printf "TKWFtpPlus: median %7.1f MiB/s (%.3f s), best %7.1f MiB/s\n", mib / k, k, mib / kb
  r = c / k
  printf "ratio TKWFtpPlus / curl -T (medians): %.2f (target >= 0.80) %s\n", r, (r >= 0.8 ? "OK" : "BELOW TARGET")
  printf "peak RSS of the uploader: %d KiB for 16 MiB, %d KiB for %d MiB\n", rs, rb, m
}'
