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
import secrets
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchprocs import Bench, make_pki, proxy_credentials, without_satview_variables, write_private  # noqa: E402


def resets(work):
    with open(os.path.join(work, "tinyproxy.log")) as f:
        return sum(1 for line in f if "reset" in line.lower())


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", help="satview build folder (repeat to compare)")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9")
    ap.add_argument("--size", default="1600x1200")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--direct", action="store_true", help="straight to the tile server, no proxy")
    args = ap.parse_args()
    builds = args.build or [os.path.join(root, "build")]
    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")

    with Bench("https-tunnel") as bench:
        work = bench.work
        make_pki(work)
        https_port, _ = bench.start_tileserver(tileserver, "https.log", [
            "--tls-cert", bench.path("server.pem"), "--tls-key", bench.path("server.key")])
        http_port, _ = bench.start_tileserver(tileserver, "http.log", [])
        user, password = proxy_credentials()
        proxy_port = bench.start_tinyproxy(user, password, log_level="Info")
        env = without_satview_variables()
        confs = {}
        for scheme, port in (("http", http_port), ("https", https_port)):
            conf = bench.path(scheme + ".conf")
            text = f"TileUrl={scheme}://127.0.0.1:{port}/tiles/{{z}}/{{x}}/{{y}}.jpg\nTlsCaFile={work}/ca.pem\n"
            if not args.direct:
                text += (f"ProxyServer=127.0.0.1\nProxyPort={proxy_port}\n"
                         f"ProxyUsername={user}\nProxyPassword={password}\n")
            write_private(conf, text)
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


if __name__ == "__main__":
    main()
