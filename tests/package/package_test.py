#!/usr/bin/python3
"""The Debian package end to end, as a deployer meets it.

Makes the package and the tarball from the build tree with cpack and checks
them (lintian reports no error, desktop-file-validate and appstreamcli
validate pass, the tarball holds the package's tree and runs from wherever it
is unpacked); installs the package with dpkg -i; runs the installed program
as an ordinary user of the senders' group, without a display, in a working
folder that holds a hand-over list: its options and an unknown argument
(the list untouched, nothing sent), then the unattended send against the
loopback FTP server of the tests, with the endpoint file root:group 0640 in
the root-owned program folder (status 0, the set whole on the server);
removes the package and checks that none of its files is left.

It installs on this machine, so it runs as root only, and not where the
package or /opt/kwentra is there already; otherwise it is skipped (77).

    package_test.py --build BUILD_DIR --source SOURCE_DIR --version VERSION
"""

import argparse
import glob
import grp
import os
import re
import secrets
import select
import shutil
import subprocess
import sys
import tarfile
import tempfile

SKIPPED = 77
PACKAGE = "kwentra-uploader"
APP_ID = "com.kwentra.kwupload"
PROGRAM_DIR = "/opt/kwentra"
ENDPOINT = os.path.join(PROGRAM_DIR, "kwUpload.ftp.cnf")
LIST = "kwupload.lst.cnf"

failures = []


def expect(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
        if detail:
            print("     " + detail.rstrip().replace("\n", "\n     "), flush=True)
    return ok


def run(argv, **kwargs):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)


def installed():
    r = run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE])
    return r.returncode == 0 and r.stdout not in ("", "not-installed")


def regular_entries(root):
    """The files and links of a tree, as paths relative to it."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class Ftp:
    """tests/fixtures/ftpserver.py on a loopback port; ends with this process."""

    def __init__(self, source, root, log):
        self.user, self.password = "kwentra", secrets.token_hex(8)
        self.log = log
        self.errors = open(log + ".err", "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(source, "tests/fixtures/ftpserver.py"), "--root", root,
             "--port", "0", "--user", self.user, "--password", self.password, "--log", log,
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.isdigit():
            self.stop()
            raise RuntimeError("the FTP fixture gave no port: " + open(log + ".err").read())
        self.port = int(line)

    def commands(self):
        return open(self.log).read() if os.path.exists(self.log) else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.errors.close()


class Sender:
    """An ordinary user in the senders' group, with folders of its own."""

    def __init__(self, base):
        tag = str(os.getpid())
        self.group, self.name = "kwpkg" + tag, "kwpkgu" + tag
        self.base = base
        subprocess.run(["groupadd", "--system", self.group], check=True)
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", os.path.join(base, "home"),
                        "--shell", "/usr/sbin/nologin", "--user-group", "--groups", self.group, self.name],
                       check=True)
        self.folders = {k: os.path.join(base, k) for k in ("home", "work", "config", "state", "runtime", "tmp")}
        for path in self.folders.values():
            os.makedirs(path, mode=0o700)
        os.makedirs(os.path.join(self.folders["work"], "arquivos"))
        self.env = {
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": self.folders["home"],
            "XDG_CONFIG_HOME": self.folders["config"],
            "XDG_STATE_HOME": self.folders["state"],
            "XDG_RUNTIME_DIR": self.folders["runtime"],
            "TMPDIR": self.folders["tmp"],
        }

    def own(self):
        shutil.chown(self.base, self.name, self.name)
        for folder, dirs, files in os.walk(self.base):
            for name in dirs + files:
                shutil.chown(os.path.join(folder, name), self.name, self.name)

    def run(self, argv, timeout):
        """argv as this user in the working folder; no display of any kind."""
        return subprocess.run(["setpriv", "--reuid", self.name, "--regid", self.name, "--init-groups", "--"] + argv,
                              cwd=self.folders["work"], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def remove(self):
        subprocess.run(["userdel", self.name], stderr=subprocess.DEVNULL)
        subprocess.run(["groupdel", self.group], stderr=subprocess.DEVNULL)


def make_packages(build, out):
    r = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = glob.glob(os.path.join(out, PACKAGE + "_*.deb"))
    tars = glob.glob(os.path.join(out, PACKAGE + "-*.tar.gz"))
    if not expect(r.returncode == 0 and len(debs) == 1 and len(tars) == 1, "cpack makes the .deb and the .tar.gz",
                  r.stdout + r.stderr):
        return None, None
    return debs[0], tars[0]


def check_files(deb, tar, tmp, version):
    tree = os.path.join(tmp, "deb-tree")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    # Each validator must end with 0; lintian's errors also by their lines
    # (its own dir-or-file-in-opt is overridden by the package).
    for what, argv in [
        ("lintian reports no error", ["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb]),
        ("desktop-file-validate passes",
         ["desktop-file-validate", os.path.join(tree, "usr/share/applications", APP_ID + ".desktop")]),
        ("appstreamcli validate passes",
         ["appstreamcli", "validate", "--no-net", os.path.join(tree, "usr/share/metainfo", APP_ID + ".metainfo.xml")]),
    ]:
        r = run(argv)
        output = r.stdout + r.stderr
        print(output.rstrip())
        expect(r.returncode == 0 and not re.search(r"^E: ", output, re.M), what, output)

    field = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    expect("libfbclient2" in field and "libqt6widgets6" in field, "Depends names libfbclient2 and the linked libraries",
           field)

    relocated = os.path.join(tmp, "relocated", "some", "where")
    with tarfile.open(tar) as archive:
        archive.extractall(relocated)
    expect(regular_entries(relocated) == regular_entries(tree), "the tarball holds the package's tree",
           "only in the tarball: %s\nonly in the package: %s" % (
               sorted(regular_entries(relocated) - regular_entries(tree)),
               sorted(regular_entries(tree) - regular_entries(relocated))))
    r = run([os.path.join(relocated, "usr/bin/kwupload"), "--version"])
    expect(r.returncode == 0 and r.stdout == "kwupload %s\n" % version,
           "the unpacked tarball runs from where it was put", r.stdout + r.stderr)


def sample_files(sender):
    files = os.path.join(sender.folders["work"], "arquivos")
    paths = [os.path.join(files, n) for n in ("vendas.csv", "relatório diário.txt", "foto.jpg")]
    with open(paths[0], "w") as f:
        f.writelines("%d;venda;%d,%02d\n" % (i, i * 37 % 1000, i % 100) for i in range(40000))
    with open(paths[1], "w") as f:
        f.writelines("linha %d do relatório diário\n" % i for i in range(15000))
    with open(paths[2], "wb") as f:
        f.write(secrets.token_bytes(3 * 1024 * 1024))
    with open(os.path.join(sender.folders["work"], LIST), "wb") as f:
        f.write(b"".join(p.encode() + b"\r\n" for p in paths))
    return paths


def program_folder():
    return sorted(os.listdir(PROGRAM_DIR))


def check_installed(source, tmp, version):
    ftp_root = os.path.join(tmp, "ftp-root")
    os.makedirs(ftp_root)
    ftp = Ftp(source, ftp_root, os.path.join(tmp, "ftp.log"))
    sender = Sender(os.path.join(tmp, "sender"))
    try:
        # The deployer's endpoint file: readable by the senders' group only.
        with open(ENDPOINT, "w") as f:
            f.write("[ftp]\nhost=127.0.0.1\nport=%d\nuser=%s\npassword=%s\npassive=1\nretry-waits=0.1\n"
                    % (ftp.port, ftp.user, ftp.password))
        os.chown(ENDPOINT, 0, grp.getgrnam(sender.group).gr_gid)
        os.chmod(ENDPOINT, 0o640)
        st = os.stat(PROGRAM_DIR)
        expect(st.st_uid == 0 and st.st_mode & 0o022 == 0, "the program folder is root's, writable by root only")
        sample_files(sender)
        sender.own()
        list_path = os.path.join(sender.folders["work"], LIST)
        list_bytes = open(list_path, "rb").read()
        before = program_folder()

        # The options through the command on the PATH: answered before the
        # list is looked at; nothing reaches the server.
        usage = ["Uso: kwupload", LIST, PROGRAM_DIR]
        for args, status, out, err in [
            (["--version"], 0, ["kwupload %s\n" % version], []),
            (["-V"], 0, ["kwupload %s\n" % version], []),
            (["--help"], 0, usage, []),
            (["-h"], 0, usage, []),
            (["--enviar"], 9, [], ['"--enviar"']),
            (["arquivos/vendas.csv"], 9, [], ['"arquivos/vendas.csv"']),
        ]:
            what = "kwupload %s" % " ".join(args)
            r = sender.run(["kwupload"] + args, 60)
            detail = "status %d\nstdout: %s\nstderr: %s" % (r.returncode, r.stdout, r.stderr)
            expect(r.returncode == status, "%s ends with %d" % (what, status), detail)
            expect(all(t in r.stdout for t in out) and (out or not r.stdout), what + ": standard output", detail)
            expect(all(t in r.stderr for t in err) and (err or not r.stderr), what + ": standard error", detail)
            expect(sorted(os.listdir(sender.folders["work"])) == ["arquivos", LIST]
                   and open(list_path, "rb").read() == list_bytes, what + ": the list is untouched")
            expect(ftp.commands() == "" and not os.listdir(ftp_root), what + ": nothing reaches the server",
                   ftp.commands())

        # The unattended send, without a display, as the ordinary user.
        r = sender.run(["kwupload"], 300)
        detail = "status %d\nstderr: %s\nsend log:\n%s" % (
            r.returncode, r.stderr, open(os.path.join(sender.folders["state"], "kwentra/kwupload.log")).read()
            if os.path.exists(os.path.join(sender.folders["state"], "kwentra/kwupload.log")) else "(none)")
        expect(r.returncode == 0, "the unattended send ends with 0", detail)
        remaining = sorted(os.listdir(sender.folders["work"]))
        expect(len(remaining) == 2 and re.fullmatch(re.escape(LIST) + r"\d{8}-\d{6}", remaining[1] or ""),
               "the list was renamed with the time of the run", str(remaining))
        zips = glob.glob(os.path.join(ftp_root, "*", "*", "*.zip"))
        parts = glob.glob(os.path.join(ftp_root, "*", "*", "*.z[0-9][0-9]"))
        if expect(len(zips) == 1 and parts, "the set is on the server, in parts",
                  "\n".join(regular_entries(ftp_root))):
            t = run(["7z", "t", os.path.basename(zips[0])], cwd=os.path.dirname(zips[0]))
            expect(t.returncode == 0 and "Everything is Ok" in t.stdout and "Files: 3" in t.stdout,
                   "7z t: the set is whole and holds the three files", t.stdout + t.stderr)
        expect(program_folder() == before, "the run wrote nothing into the program folder", str(program_folder()))
    finally:
        ftp.stop()
        sender.remove()


def check_removed(package_files):
    r = run(["dpkg", "-r", PACKAGE])
    expect(r.returncode == 0 and not installed(), "dpkg -r removes the package", r.stdout + r.stderr)
    left = [p for p in package_files if os.path.lexists(p) and not os.path.isdir(p)]
    left += [p for p in package_files if os.path.isdir(p) and p.startswith(("/usr/share/doc/" + PACKAGE,))]
    expect(not left, "no file of the package is left", "\n".join(left))
    expect(os.path.exists(ENDPOINT), "the deployer's own file stays")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: the test installs the package on this machine and runs as root only")
        return SKIPPED
    if installed() or os.path.lexists(PROGRAM_DIR):
        print("skipped: %s or %s is already on this machine, and the test leaves it alone" % (PACKAGE, PROGRAM_DIR))
        return SKIPPED

    tmp = tempfile.mkdtemp(prefix="kwpackage-")
    os.chmod(tmp, 0o755)
    try:
        deb, tar = make_packages(args.build, os.path.join(tmp, "out"))
        if deb:
            check_files(deb, tar, tmp, args.version)
            r = run(["dpkg", "-i", deb])
            if expect(r.returncode == 0 and installed(), "dpkg -i installs the package", r.stdout + r.stderr):
                package_files = run(["dpkg-query", "-L", PACKAGE]).stdout.split("\n")
                package_files = [p for p in package_files if p.startswith("/") and p != "/."]
                check_installed(args.source, tmp, args.version)
                check_removed(package_files)
    finally:
        if installed():
            run(["dpkg", "-P", PACKAGE])
        if os.path.exists(ENDPOINT):
            os.remove(ENDPOINT)
        if os.path.isdir(PROGRAM_DIR) and not os.listdir(PROGRAM_DIR):
            os.rmdir(PROGRAM_DIR)
        shutil.rmtree(tmp, ignore_errors=True)

    print("%d failed" % len(failures) if failures else "package: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
