#!/usr/bin/env python3
"""Times a --fast render of a URL template served over HTTP/2, beside curl
asking for the same tiles over one multiplexed connection, in one run.

nginx serves HTTP/2 over TLS (a CA made for the run) in front of
satview-tileserver --delay-ms 60 (a service's latency); the tiles are the
ones satview asked for (read back from nginx's log), about 77 by default.
Straight and through tinyproxy's CONNECT tunnel. Prints the median wall
times, the ratio satview / curl (goal at most 1.3) and the connections
nginx saw per render. Give several --build folders to compare builds.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "https-tunnel"))
from benchprocs import Bench, accepts, free_port, proxy_credentials, without_satview_variables, write_private  # noqa: E402,E501
from importlib import import_module  # noqa: E402

make_pki = import_module("https-tunnel").make_pki


def start_nginx(bench, upstream_port):
    port = free_port()
    w = bench.work
    write_private(bench.path("nginx.conf"), f"""daemon off; master_process off; worker_processes 1;
pid {w}/nginx.pid; error_log {w}/error.log;
events {{ worker_connections 512; }}
http {{
  log_format conn '$connection $server_protocol $request_uri';
  access_log {w}/access.log conn;
  client_body_temp_path {w}/body; proxy_temp_path {w}/proxy; fastcgi_temp_path {w}/fcgi;
  uwsgi_temp_path {w}/uwsgi; scgi_temp_path {w}/scgi;
  http2_max_concurrent_streams 128; keepalive_requests 100000;
  upstream tiles {{ server 127.0.0.1:{upstream_port}; keepalive 64; }}
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {w}/server.pem; ssl_certificate_key {w}/server.key;
    location / {{ proxy_pass http://tiles; proxy_http_version 1.1; proxy_set_header Connection ""; }}
  }}
}}
""")
    proc = bench.start(["/usr/sbin/nginx", "-p", w + "/", "-c", bench.path("nginx.conf"), "-e", bench.path("error.log")],
                       open(bench.path("nginx.out"), "w"))
    for _ in range(100):
        if accepts(port):
            return port
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    bench.fail("nginx did not start; see " + bench.path("nginx.out"))


def log_lines(bench):
    try:
        with open(bench.path("access.log")) as f:
            return [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", help="satview build folder (repeat to compare)")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9")
    ap.add_argument("--size", default="2300x1200")
    ap.add_argument("--connections", type=int, default=16, help="tiles asked at once")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    builds = args.build or [os.path.join(root, "build")]
    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")

    with Bench("http2") as bench:
        work = bench.work
        make_pki(work)
        tiles_port, _ = bench.start_tileserver(tileserver, "tiles.log", ["--delay-ms", "60"])
        port = start_nginx(bench, tiles_port)
        user, password = proxy_credentials()
        proxy_port = bench.start_tinyproxy(user, password)
        env = without_satview_variables()
        base = f"https://127.0.0.1:{port}"
        picture = bench.path("out.png")
        for way in ("straight", "tunnel"):
            conf = bench.path(way + ".conf")
            text = (f"TileUrl={base}/tiles/{{z}}/{{x}}/{{y}}.jpg\nTlsCaFile={work}/ca.pem\n"
                    f"Connections={args.connections}\n")
            if way == "tunnel":
                text += f"ProxyServer=127.0.0.1\nProxyPort={proxy_port}\nProxyUsername={user}\nProxyPassword={password}\n"
            write_private(conf, text)
            # curl reads its proxy credentials from a private file, never a command line.
            curl_conf = bench.path(way + ".curlrc")
            write_private(curl_conf, f'proxy-user = "{user}:{password}"\n' if way == "tunnel" else "")
            for build in builds:
                satview = os.path.join(build, "app", "satview")
                samples, connections, uris = [], set(), []
                for _ in range(args.runs):
                    before = len(log_lines(bench))
                    argv = [satview, "--settings", conf, "--cache", "off", "render", "--fast", "--area", args.area,
                            "--size", args.size, "--output", picture]
                    start = time.monotonic()
                    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    samples.append(time.monotonic() - start)
                    if r.returncode != 0:
                        bench.fail(f"{satview} failed:\n{r.stdout}{r.stderr}")
                    time.sleep(0.2)
                    lines = log_lines(bench)[before:]
                    connections = {line[0] for line in lines}
                    uris = [line[2] for line in lines]
                curl_samples = []
                for _ in range(args.runs):
                    argv = ["curl", "-K", curl_conf, "--silent", "--show-error", "--fail", "--http2", "--parallel",
                            "--parallel-max", str(args.connections), "--cacert", f"{work}/ca.pem", "--noproxy", "",
                            *(["--proxy", f"http://127.0.0.1:{proxy_port}"] if way == "tunnel" else [])]
                    for uri in uris:
                        argv += [base + uri, "-o", "/dev/null"]
                    start = time.monotonic()
                    r = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                    if r.returncode != 0:
                        with open(bench.path("error.log")) as f:
                            bench.fail(f"curl failed ({r.returncode}): {r.stderr[-500:]}\n{f.read()[-1500:]}")
                    curl_samples.append(time.monotonic() - start)
                ours, theirs = statistics.median(samples), statistics.median(curl_samples)
                print(f"{build}: {way:<8} {len(uris)} tiles  satview {ours * 1000:6.0f} ms on {len(connections)} "
                      f"connection(s)  curl {theirs * 1000:6.0f} ms  ratio {ours / theirs:.2f} (goal at most 1.3)")


if __name__ == "__main__":
    main()
