#!/usr/bin/env python3
"""Times satview's --fast fill against curl over HTTP/2 and HTTP/1.1, with TLS,
straight and through tinyproxy's CONNECT tunnel, side by side in one run.

nginx, on loopback with a certificate from a CA made for the run, fronts one
satview-tileserver that holds every answer back (--delay-ms, 60 by default):
one server block offers HTTP/2 and HTTP/1.1 by ALPN, the other HTTP/1.1 only.
Both clients fetch the same tiles (77 with the default area and size) from
the same block, cold each time (satview's cache is off), in four cases:

  h2        curl --http2 --parallel --parallel-max STREAMS   satview render --fast
  h2 tunnel the same through tinyproxy with Basic authentication
  h1        curl --http1.1 --parallel --parallel-max CONNS   satview render --fast
  h1 tunnel the same through tinyproxy

Prints each client's median wall time, how many connections it opened at
nginx (from nginx's access log) and the ratio satview / curl, with the goals:
at most 1.3 over HTTP/2, at most 1.1 over HTTP/1.1.

The proxy's password is made for the run and reaches curl in a config file
read from its standard input and satview in its environment, never a command
line. Every process started is stopped on the way out, Ctrl-C included.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchprocs import Bench, accepts, free_port, make_pki, proxy_credentials, without_satview_variables, write_private  # noqa: E402

NAME = "http2-bench"
# The access log's fields: which block answered, on which connection, what.
LOG_FORMAT = "$server_port $connection $connection_requests $status $server_protocol $request_uri"
CLIENT_RUN_LIMIT_S = 120  # one client's fill of the tiles; a hung run ends the bench


def nginx_conf(work, h2_port, h1_port, tile_port):
    # Debian 12's nginx 1.22 turns HTTP/2 on per listening address
    # ("listen ... ssl http2"); the "http2 on" directive came with 1.25.
    tls = (f"ssl_certificate {work}/server.pem;\n    ssl_certificate_key {work}/server.key;\n"
           "    ssl_protocols TLSv1.2 TLSv1.3;\n")
    # Keep-alive to the tile server, so that nginx's side of each request costs
    # the same whichever client asked; no temporary files (the work folder is
    # private to this user and the workers may run as another).
    location = ("location /tiles/ {\n      proxy_pass http://tiles;\n      proxy_http_version 1.1;\n"
                "      proxy_set_header Connection \"\";\n      proxy_max_temp_file_size 0;\n    }\n")
    return f"""daemon off;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
  client_body_temp_path {work}/nginx-temp/body;
  proxy_temp_path {work}/nginx-temp/proxy;
  fastcgi_temp_path {work}/nginx-temp/fastcgi;
  uwsgi_temp_path {work}/nginx-temp/uwsgi;
  scgi_temp_path {work}/nginx-temp/scgi;
  log_format bench '{LOG_FORMAT}';
  access_log {work}/access.log bench;
  keepalive_timeout 75s;
  keepalive_requests 10000;
  upstream tiles {{
    server 127.0.0.1:{tile_port};
    keepalive 128;
  }}
  server {{
    listen 127.0.0.1:{h2_port} ssl http2;
    {tls}    {location}  }}
  server {{
    listen 127.0.0.1:{h1_port} ssl;
    {tls}    {location}  }}
}}
"""


def start_nginx(bench, tile_port):
    """Starts nginx on two free loopback ports; returns (HTTP/2 port, HTTP/1.1-only port)."""
    os.makedirs(bench.path("nginx-temp"), exist_ok=True)
    for _ in range(5):
        h2_port, h1_port = free_port(), free_port()
        if h2_port == h1_port:
            continue
        conf = bench.path("nginx.conf")
        with open(conf, "w") as f:
            f.write(nginx_conf(bench.work, h2_port, h1_port, tile_port))
        # -e: the error log before the configuration is read, else the
        # system's log folder, which this user may not write.
        proc = bench.start(["nginx", "-p", bench.work, "-e", bench.path("nginx-error.log"), "-c", conf],
                           open(bench.path("nginx.out"), "w"))
        for _ in range(50):
            if accepts(h2_port) and accepts(h1_port):
                return h2_port, h1_port
            if proc.poll() is not None:
                break
            time.sleep(0.1)
        if proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=5)
    bench.fail("nginx did not start on loopback ports; see " + bench.path("nginx-error.log"))


class AccessLog:
    """nginx's access log, read from a mark on: what one client's run asked."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def _lines(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def set_mark(self):
        self.mark = len(self._lines())

    def since_mark(self, port):
        """(connections, requests, statuses, protocols, URIs) logged at port since the mark."""
        rows = [line.split(" ") for line in self._lines()[self.mark:]]
        rows = [r for r in rows if len(r) == 6 and r[0] == str(port)]
        return ({r[1] for r in rows}, len(rows), {r[3] for r in rows}, {r[4] for r in rows}, [r[5] for r in rows])

    def settle(self, port, count):
        """Waits, briefly, until count requests since the mark are logged at port."""
        for _ in range(50):
            if self.since_mark(port)[1] >= count:
                return
            time.sleep(0.02)


def client_env(extra=None):
    """The caller's environment less what would change either client: SATVIEW_*
    settings and the proxy variables curl reads."""
    env = {k: v for k, v in without_satview_variables().items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env.update(extra or {})
    return env


def timed(argv, env, stdin_text=None):
    start = time.monotonic()
    try:
        r = subprocess.run(argv, env=env, input=stdin_text, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=CLIENT_RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        sys.exit(f"{NAME}: {argv[0]} took more than {CLIENT_RUN_LIMIT_S} s; stopped")
    took = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"{NAME}: {argv[0]} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return took, r.stdout


def curl_config(case, urls, ca, streams, connections, proxy):
    """curl's options as a config file, read from its standard input so that
    the proxy's password is on no command line."""
    lines = ["silent", "show-error", "parallel", f"cacert = \"{ca}\"",
             "write-out = \"%{http_code} %{http_version}\\n\""]
    if case["http"] == 2:
        lines += ["http2", f"parallel-max = {streams}"]
    else:
        lines += ["http1.1", f"parallel-max = {connections}"]
    if case["tunnel"]:
        port, user, password = proxy
        lines += [f"proxy = \"http://127.0.0.1:{port}\"", f"proxy-user = \"{user}:{password}\""]
    for url in urls:
        lines += [f"url = \"{url}\"", "output = \"/dev/null\""]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append",
                    help="satview's build folder (default: build); repeat to compare builds side by side in one run")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9", help="W,S,E,N in degrees (77 tiles with the default size)")
    ap.add_argument("--size", default="1600x1200", help="space for satview's picture, WxH")
    ap.add_argument("--delay-ms", type=int, default=60, help="the tile server holds each answer back this long")
    ap.add_argument("--runs", type=int, default=5, help="runs of each client in each case; the median is shown")
    ap.add_argument("--streams", type=int, default=64,
                    help="curl's --parallel-max over HTTP/2: requests at once on its one connection")
    ap.add_argument("--connections", type=int, default=8,
                    help="requests at once over HTTP/1.1, for both: curl's --parallel-max and satview's "
                         "--connections (--fast's own is 8)")
    ap.add_argument("--satview-h2-connections", type=int,
                    help="also give satview --connections N in the HTTP/2 cases (default: --fast's own)")
    args = ap.parse_args()
    if not 1 <= args.runs <= 50:
        sys.exit(f"{NAME}: --runs must be 1..50")
    if not 1 <= args.streams <= 300:
        sys.exit(f"{NAME}: --streams must be 1..300")
    if not 1 <= args.connections <= 16:
        sys.exit(f"{NAME}: --connections must be 1..16")
    if not 0 <= args.delay_ms <= 10000:
        sys.exit(f"{NAME}: --delay-ms must be 0..10000")
    builds = args.build or [os.path.join(ROOT, "build")]
    satviews = [os.path.join(b, "app", "satview") for b in builds]
    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")
    for exe in satviews + [tileserver]:
        if not os.access(exe, os.X_OK):
            sys.exit(f"{NAME}: {exe} is missing; build satview and satview-tileserver first")
    for tool in ("nginx", "curl", "tinyproxy", "openssl"):
        if shutil.which(tool) is None:
            sys.exit(f"{NAME}: {tool} is not installed (scripts/install-deps.sh installs it)")

    # A SIGTERM ends the bench as Ctrl-C does: through the Bench's exit,
    # which stops every process it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{NAME}: stopped"))

    with Bench(NAME) as bench:
        work = bench.work
        make_pki(work)
        ca = bench.path("ca.pem")
        # nginx asks the tile server for every tile at once on as many
        # connections: no per-address bound.
        tile_port, _ = bench.start_tileserver(tileserver, "tileserver.log", [
            "--delay-ms", str(args.delay_ms), "--max-per-address", "0"])
        h2_port, h1_port = start_nginx(bench, tile_port)
        user, password = proxy_credentials()
        proxy_port = bench.start_tinyproxy(user, password)
        proxy = (proxy_port, user, password)
        log = AccessLog(bench.path("access.log"))
        settings = bench.path("satview.conf")
        write_private(settings, "")  # no settings file of the user's weighs in
        picture = bench.path("out.png")

        def satview_argv(exe, port, case):
            argv = [exe, "--settings", settings, "--cache", "off",
                    "--tile-url", f"https://127.0.0.1:{port}/tiles/{{z}}/{{x}}/{{y}}.jpg", "--tls-ca-file", ca]
            if case["tunnel"]:
                argv += ["--proxy-server", "127.0.0.1", "--proxy-port", str(proxy_port), "--proxy-username", user]
            argv += ["render", "--fast", "--area", args.area, "--size", args.size, "--output", picture]
            if case["http"] == 1 and args.connections != 8:
                argv += ["--connections", str(args.connections)]
            if case["http"] == 2 and args.satview_h2_connections:
                argv += ["--connections", str(args.satview_h2_connections)]
            return argv

        # The tiles: how many from the dry run, which from one fill's log.
        dry = timed(satview_argv(satviews[0], h2_port, {"tunnel": False, "http": 2}) + ["--dry-run"],
                    client_env())[1]
        m = re.search(r"(\d+) tiles", dry)
        if not m:
            bench.fail("satview's dry run named no tile count: " + dry.strip())
        count = int(m.group(1))
        log.set_mark()
        timed(satview_argv(satviews[0], h2_port, {"tunnel": False, "http": 2}), client_env())
        log.settle(h2_port, count)
        uris = sorted(set(log.since_mark(h2_port)[4]))
        if len(uris) != count:
            bench.fail(f"the dry run counts {count} tiles but one fill asked nginx for {len(uris)}")
        print(f"area {args.area} into {args.size}: {dry.strip()}; answers held back {args.delay_ms} ms; "
              f"{args.runs} runs each; curl {curl_version()}\n")

        cases = [
            {"name": "h2", "http": 2, "tunnel": False, "port": h2_port},
            {"name": "h2 tunnel", "http": 2, "tunnel": True, "port": h2_port},
            {"name": "h1", "http": 1, "tunnel": False, "port": h1_port},
            {"name": "h1 tunnel", "http": 1, "tunnel": True, "port": h1_port},
        ]
        rows = []
        floors = {}
        for case in cases:
            port = case["port"]
            urls = [f"https://127.0.0.1:{port}{u}" for u in uris]
            config = curl_config(case, urls, ca, args.streams, args.connections, proxy)
            want_version = "2" if case["http"] == 2 else "1.1"
            sat_env = client_env({"SATVIEW_PROXY_PASSWORD": password} if case["tunnel"] else None)
            clients = [("curl", ["curl", "-q", "-K", "-"], client_env(), config)]
            for n, exe in enumerate(satviews):
                label = "satview" + (f" [{n + 1}]" if len(satviews) > 1 else "")
                clients.append((label, satview_argv(exe, port, case), sat_env, None))
            samples = {c[0]: [] for c in clients}
            conns = {c[0]: set() for c in clients}
            protos = {c[0]: set() for c in clients}
            # The clients take turns run by run, so that a machine getting
            # busier weighs on all of them alike.
            for _ in range(args.runs):
                for label, argv, env, stdin_text in clients:
                    log.set_mark()
                    took, out = timed(argv, env, stdin_text)
                    log.settle(port, count)
                    c, asked, statuses, protocols, _ = log.since_mark(port)
                    if asked != count or statuses != {"200"}:
                        bench.fail(f"{case['name']}, {label}: nginx answered {asked} requests of {count} "
                                   f"(statuses {sorted(statuses)})")
                    if label == "curl":
                        answers = out.split()
                        if answers[0::2] != ["200"] * count or set(answers[1::2]) != {want_version}:
                            bench.fail(f"{case['name']}, curl: not {count} answers 200 over HTTP/{want_version}")
                    samples[label].append(took)
                    conns[label].add(len(c))
                    protos[label].update(p.replace("HTTP/", "") for p in protocols)
                    time.sleep(0.1)
            for label, *_ in clients:
                rows.append((case["name"], label, statistics.median(samples[label]), conns[label], protos[label]))
            # Each request waits out the delay once: no client with this many
            # requests at once can end sooner, however little else it costs.
            at_once = curl_at_once(case["name"], args)
            floors[case["name"]] = (-(-count // at_once)) * args.delay_ms / 1000

        print(f"{'case':<10} {'client':<12} {'median':>9}  {'connections':>11}  {'HTTP':>7}  satview / curl")
        curl_ms = {}
        for name, label, med, c, protocols in rows:
            if label == "curl":
                curl_ms[name] = med
                ratio = f"(floor of curl's {curl_at_once(name, args)} at once: {floors[name] * 1000:.0f} ms)"
            else:
                ratio = f"{med / curl_ms[name]:.2f}"
            print(f"{name:<10} {label:<12} {med * 1000:6.0f} ms  {'/'.join(map(str, sorted(c))):>11}  "
                  f"{'/'.join(sorted(protocols)):>7}  {ratio}")
        print("\ngoals: satview / curl at most 1.3 over HTTP/2 (curl on one connection), "
              "at most 1.1 over HTTP/1.1 (on as many connections)")


def curl_at_once(case_name, args):
    return args.streams if case_name.startswith("h2") else args.connections


def curl_version():
    out = subprocess.run(["curl", "--version"], stdout=subprocess.PIPE, text=True, timeout=10).stdout
    return out.split()[1] if out else "?"


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(f"{NAME}: interrupted; every process it started is stopped")
