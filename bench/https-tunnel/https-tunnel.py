#!/usr/bin/env python3
"""Times the same --fast render over plain HTTP and over HTTPS through
tinyproxy's CONNECT tunnel, from one satview-tileserver on loopback.

The tile server serves HTTPS with a certificate made for the run (openssl);
satview reaches it by a TileUrl template through an authenticating tinyproxy.
Prints the median wall time of each, their ratio (goal at most 1.25), and how
many "reset" lines tinyproxy logged (goal none). --direct leaves the proxy
out. Give several --build folders
to compare builds side by side in one run.
"""

import argparse
import os
import re
import secrets
import shutil
import signal
import socket
import statistics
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


def run(argv, cwd=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(work):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=bench CA", "-keyout", "ca.key", "-out", "ca.pem",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], work)
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    run(["openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"], work)
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-days", "2", "-extfile", "server.ext", "-out", "server.pem"], work)


class Children:
    def __init__(self):
        self.procs = []

    def start(self, argv, out):
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def start_tileserver(children, exe, work, name, extra):
    log = os.path.join(work, name + ".log")
    proc = children.start([exe, "--listen", "127.0.0.1:0", *extra], open(log, "w"))
    for _ in range(100):
        with open(log) as f:
            m = re.search(r"listening on https?://127\.0\.0\.1:(\d+)", f.read())
        if m:
            return int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    sys.exit("https-tunnel: the tile server did not start; see " + log)


def start_tinyproxy(children, work, user, password):
    port = free_port()
    conf = os.path.join(work, "tinyproxy.conf")
    with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n"
                f"LogLevel Info\nLogFile \"{work}/tinyproxy.log\"\nPidFile \"{work}/tinyproxy.pid\"\n"
                f"BasicAuth {user} {password}\n")
    proc = children.start(["tinyproxy", "-d", "-c", conf], open(os.path.join(work, "tinyproxy.out"), "w"))
    for _ in range(50):
        if accepts(port):
            return port
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    sys.exit("https-tunnel: tinyproxy did not start")


def resets(work):
    with open(os.path.join(work, "tinyproxy.log")) as f:
        return sum(1 for line in f if "reset" in line.lower())


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", help="satview build folder (repeat to compare)")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9")
    ap.add_argument("--size", default="1600x1200")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--direct", action="store_true", help="straight to the tile server, no proxy")
    args = ap.parse_args()
    builds = args.build or [os.path.join(root, "build")]
    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")

    children = Children()
    old_umask = os.umask(0o077)
    work = tempfile.mkdtemp(prefix="satview-https-tunnel.")
    try:
        make_pki(work)
        https_port = start_tileserver(children, tileserver, work, "https", [
            "--tls-cert", os.path.join(work, "server.pem"), "--tls-key", os.path.join(work, "server.key")])
        http_port = start_tileserver(children, tileserver, work, "http", [])
        user, password = "bench" + secrets.token_hex(4), secrets.token_hex(16)
        proxy_port = start_tinyproxy(children, work, user, password)
        env = {k: v for k, v in os.environ.items() if not k.startswith("SATVIEW_")}
        confs = {}
        for scheme, port in (("http", http_port), ("https", https_port)):
            conf = os.path.join(work, scheme + ".conf")
            with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                f.write(f"TileUrl={scheme}://127.0.0.1:{port}/tiles/{{z}}/{{x}}/{{y}}.jpg\n"
                        f"TlsCaFile={work}/ca.pem\n")
                if not args.direct:
                    f.write(f"ProxyServer=127.0.0.1\nProxyPort={proxy_port}\n"
                            f"ProxyUsername={user}\nProxyPassword={password}\n")
            confs[scheme] = conf
        picture = os.path.join(work, "out.png")
        for build in builds:
            satview = os.path.join(build, "app", "satview")
            times = {}
            for scheme in ("http", "https"):
                before = resets(work)
                samples = []
                for _ in range(args.runs):
                    argv = [satview, "--settings", confs[scheme], "--cache", os.path.join(work, "nocache-" +
                            secrets.token_hex(4)), "render", "--fast", "--area", args.area, "--size", args.size,
                            "--output", picture]
                    start = time.monotonic()
                    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    samples.append(time.monotonic() - start)
                    if r.returncode != 0:
                        sys.exit(f"https-tunnel: {satview} failed:\n{r.stdout}{r.stderr}")
                time.sleep(0.3)
                times[scheme] = statistics.median(samples)
                print(f"{build}: {scheme:<5} {times[scheme] * 1000:7.0f} ms   tinyproxy resets "
                      f"{resets(work) - before}   ({r.stdout.strip()})")
            print(f"{build}: https / http {times['https'] / times['http']:.2f} (goal at most 1.25)\n")
    finally:
        children.stop()
        os.umask(old_umask)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
