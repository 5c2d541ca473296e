"""Process set-up shared by the Python benches: a private work folder, a CA
and server certificate made for the run, the tile server and an
authenticating tinyproxy on loopback, every process stopped and every file
removed on the way out.

Passwords go only into files of the private folder (mode 0600), never on a
command line.
"""

import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def write_private(path, text):
    """Writes text to a file only its owner may read."""
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)


def make_pki(work):
    """A CA (ca.pem) and a server certificate for 127.0.0.1 (server.pem,
    server.key) made for one run, in the folder work."""
    def openssl(*argv):
        subprocess.run(["openssl", *argv], cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-days", "2", "-subj", "/CN=bench CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    openssl("req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def proxy_credentials():
    """A user name and password made for one run."""
    return "bench" + secrets.token_hex(4), secrets.token_hex(16)


def without_satview_variables():
    """The caller's environment less SATVIEW_* variables, which would change what satview does."""
    return {k: v for k, v in os.environ.items() if not k.startswith("SATVIEW_")}


class Bench:
    """A private work folder and the processes started in it; use with `with`.

    name prefixes every message of a failure ("compare-gdal: ...").
    """

    def __init__(self, name):
        self.name = name
        self.procs = []
        self.work = None
        self._old_umask = None

    def __enter__(self):
        self._old_umask = os.umask(0o077)
        self.work = tempfile.mkdtemp(prefix=f"satview-{self.name}.")
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        os.umask(self._old_umask)
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def fail(self, message):
        sys.exit(f"{self.name}: {message}")

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self, argv, out, env=None):
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env)
        self.procs.append(p)
        return p

    def start_tileserver(self, exe, log_name, extra):
        """Starts satview-tileserver on a loopback port; returns (port, log path)."""
        log = self.path(log_name)
        proc = self.start([exe, "--listen", "127.0.0.1:0", *extra], open(log, "w"))
        for _ in range(100):
            with open(log) as f:
                m = re.search(r"listening on https?://127\.0\.0\.1:(\d+)", f.read())
            if m:
                return int(m.group(1)), log
            if proc.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("the tile server did not start; see " + log)

    def start_tinyproxy(self, user, password, log_level="Warning"):
        """Starts tinyproxy with Basic authentication on a free loopback port;
        returns the port. Its log is tinyproxy.log in the work folder."""
        for _ in range(5):
            port = free_port()
            conf = self.path("tinyproxy.conf")
            write_private(conf, f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n"
                                f"LogLevel {log_level}\nLogFile \"{self.work}/tinyproxy.log\"\n"
                                f"PidFile \"{self.work}/tinyproxy.pid\"\nBasicAuth {user} {password}\n")
            proc = self.start(["tinyproxy", "-d", "-c", conf], open(self.path("tinyproxy.out"), "w"))
            for _ in range(50):
                if accepts(port):
                    return port
                if proc.poll() is not None:
                    break
                time.sleep(0.1)
        self.fail("tinyproxy did not start on a loopback port")

