# vsftpd for the benchmarks, sourced by bench_*.sh: Debian's package (which
# `make bench` installs) started on a free loopback port with its anonymous
# account (Debian's "ftp" user) chrooted into a root it may not write (vsftpd
# refuses that), writing into folders made there for it, with no cap on the
# connections from one address (a send uses several at once). It starts as
# root only.
#   vsftpd_start WORK ROOT RATE FOLDER...  sets vs_port and vs_pid; false when
#                                           vsftpd cannot run here. RATE: bytes
#                                           per second of each transfer, 0 for
#                                           none. WORK holds its configuration.
#   vsftpd_stop                             stops it.

vsftpd_bin=$(command -v vsftpd || echo /usr/sbin/vsftpd)
vs_pid=
vs_port=

# A loopback port that is free now.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

vsftpd_start() {
  local work=$1 root=$2 rate=$3; shift 3
  [ "$(id -u)" = 0 ] && [ -x "$vsftpd_bin" ] && id ftp >/dev/null 2>&1 || return 1
  mkdir -p "$root" "$work/vs-empty"
  chmod 755 "$root"
  local f
  for f in "$@"; do mkdir -p "$root/$f"; chown ftp "$root/$f"; done
  vs_port=$(free_port)
  cat > "$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vs_port
background=NO
anonymous_enable=YES
anon_root=$root
no_anon_password=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
write_enable=YES
local_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
secure_chroot_dir=$work/vs-empty
xferlog_enable=NO
anon_max_rate=$rate
max_clients=0
max_per_ip=0
EOF
  "$vsftpd_bin" "$work/vsftpd.conf" &
  vs_pid=$!
  for _ in $(seq 50); do
    (exec 9<>"/dev/tcp/127.0.0.1/$vs_port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

vsftpd_stop() {
  if [ -n "$vs_pid" ]; then
    kill "$vs_pid" 2>/dev/null || true
    wait "$vs_pid" 2>/dev/null || true
  fi
  vs_pid=
}
