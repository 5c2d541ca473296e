#!/usr/bin/env python3
"""Fills one area at one zoom with satview and with GDAL, side by side.

Both fetch the same tiles from the same satview-tileserver (satview by
quadtree key, GDAL by its /tiles/{z}/{x}/{y}.jpg route) through the same
tinyproxy with Basic authentication, all on loopback. Prints the median wall
time of several runs of each, the tiles each asked the server for (from the
server's log) and the ratios:

  satview render --fast, cold cache   (a new empty cache folder each run)
  satview render --fast, warm cache   (the cache the cold runs left)
  satview render, default settings    (sequential, paced, uncached)
  gdal_translate from a <GDAL_WMS> TMS description, GDAL's cache off

The proxy's password is written only to files of a private directory and
handed to GDAL in its environment, never on a command line.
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORLD = 20037508.342789244  # half the Mercator square's side, in metres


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


class Children:
    """Every process started here; all are stopped on the way out."""

    def __init__(self):
        self.procs = []

    def start(self, argv, out, env=None):
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env)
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


def start_tileserver(children, exe, work, delay_ms):
    log = os.path.join(work, "tileserver.log")
    out = open(log, "w")
    # Tiles may be kept a day, as real tile services allow: a warm cache then
    # needs no request at all. GDAL's cache is off, so it is not affected.
    proc = children.start([exe, "--listen", "127.0.0.1:0", "--log", "--delay-ms", str(delay_ms), "--max-age", "86400"],
                          out)
    for _ in range(100):
        with open(log) as f:
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", f.read())
        if m:
            return int(m.group(1)), log
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    sys.exit("compare-gdal: the tile server did not start; see " + log)


def start_tinyproxy(children, work, user, password):
    for _ in range(5):
        port = free_port()
        conf = os.path.join(work, "tinyproxy.conf")
        with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n"
                    f"LogLevel Warning\nLogFile \"{work}/tinyproxy.log\"\nPidFile \"{work}/tinyproxy.pid\"\n"
                    f"BasicAuth {user} {password}\n")
        proc = children.start(["tinyproxy", "-d", "-c", conf], open(os.path.join(work, "tinyproxy.out"), "w"))
        for _ in range(50):
            if accepts(port):
                return port
            if proc.poll() is not None:
                break
            time.sleep(0.1)
    sys.exit("compare-gdal: tinyproxy did not start on a loopback port")


def log_lines(log):
    with open(log) as f:
        return f.read().splitlines()


def key_tile(key):
    """(z, x, y) of a quadtree key such as "tqsr"."""
    x = y = 0
    for c in key[1:]:
        x, y = x * 2 + (c in "rs"), y * 2 + (c in "st")
    return len(key) - 1, x, y


def timed(argv, env=None):
    start = time.monotonic()
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"compare-gdal: {argv[0]} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return took, r.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="satview's build folder")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9", help="W,S,E,N in degrees")
    ap.add_argument("--size", default="1600x1200", help="space for satview's picture, WxH")
    ap.add_argument("--delay-ms", type=int, default=0, help="the tile server holds each answer back this long")
    ap.add_argument("--runs", type=int, default=5, help="runs of each kind; the median is shown")
    ap.add_argument("--default-mode", action="store_true", help="also time satview with default settings")
    args = ap.parse_args()
    if not 1 <= args.runs <= 50:
        sys.exit("compare-gdal: --runs must be 1..50")

    satview = os.path.join(args.build, "app", "satview")
    tileserver = os.path.join(args.build, "tools", "tileserver", "satview-tileserver")
    for exe in (satview, tileserver):
        if not os.access(exe, os.X_OK):
            sys.exit(f"compare-gdal: {exe} is missing; build satview and satview-tileserver first")
    for tool in ("tinyproxy", "gdal_translate"):
        if shutil.which(tool) is None:
            sys.exit(f"compare-gdal: {tool} is not installed")

    children = Children()
    old_umask = os.umask(0o077)
    work = tempfile.mkdtemp(prefix="satview-compare-gdal.")
    try:
        user = "bench" + secrets.token_hex(4)
        password = secrets.token_hex(16)
        tile_port, server_log = start_tileserver(children, tileserver, work, args.delay_ms)
        proxy_port = start_tinyproxy(children, work, user, password)

        conf = os.path.join(work, "satview.conf")
        with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(f"TileServerHost=127.0.0.1:{tile_port}\nProxyServer=127.0.0.1\nProxyPort={proxy_port}\n"
                    f"ProxyUsername={user}\nProxyPassword={password}\n")
        # satview's environment without SATVIEW_* variables of the caller.
        env = {k: v for k, v in os.environ.items() if not k.startswith("SATVIEW_")}
        picture = os.path.join(work, "satview.png")

        def render(extra, cache):
            argv = [satview, "--settings", conf]
            if cache is not None:
                argv += ["--cache", cache]
            argv += ["render", "--area", args.area, "--size", args.size, "--output", picture] + extra
            return timed(argv, env)

        def tiles_requested(since, route):
            return [l for l in log_lines(server_log)[since:] if l.startswith("GET " + route)]

        # Which tiles satview fills: read from the server's log of one fill.
        mark = len(log_lines(server_log))
        _, said = render(["--fast"], os.path.join(work, "probe-cache"))
        keys = [re.search(r"t=([qrst]+)", l).group(1) for l in tiles_requested(mark, "/kh?")]
        if not keys:
            sys.exit("compare-gdal: satview asked for no tiles")
        tiles = [key_tile(k) for k in keys]
        z = tiles[0][0]
        x0, x1 = min(t[1] for t in tiles), max(t[1] for t in tiles)
        y0, y1 = min(t[2] for t in tiles), max(t[2] for t in tiles)
        count = (x1 - x0 + 1) * (y1 - y0 + 1)
        print(f"area {args.area} into {args.size}: {said.strip()}")
        print(f"zoom {z}, columns {x0}..{x1}, rows {y0}..{y1}: {count} tiles; "
              f"answers held back {args.delay_ms} ms; {args.runs} runs each\n")

        results = []

        def measure(name, run_once, route):
            times, asked = [], []
            for i in range(args.runs):
                mark = len(log_lines(server_log))
                times.append(run_once(i))
                time.sleep(0.2)  # the server's log line of the last answer
                asked.append(len(tiles_requested(mark, route)))
            med = statistics.median(times)
            results.append((name, med, asked))
            print(f"{name:<34} {med * 1000:9.0f} ms   tiles asked {'/'.join(map(str, sorted(set(asked))))}")
            return med

        cold = measure("satview --fast, cold cache",
                       lambda i: render(["--fast"], os.path.join(work, f"cold-{i}"))[0], "/kh?")
        warm = measure("satview --fast, warm cache",
                       lambda i: render(["--fast"], os.path.join(work, "cold-0"))[0], "/kh?")
        if args.default_mode:
            measure("satview, default settings", lambda i: render([], None)[0], "/kh?")

        xml = os.path.join(work, "tms.xml")
        with open(xml, "w") as f:
            f.write(f"""<GDAL_WMS>
  <Service name="TMS"><ServerUrl>http://127.0.0.1:{tile_port}/tiles/${{z}}/${{x}}/${{y}}.jpg</ServerUrl></Service>
  <DataWindow>
    <UpperLeftX>{-WORLD}</UpperLeftX><UpperLeftY>{WORLD}</UpperLeftY>
    <LowerRightX>{WORLD}</LowerRightX><LowerRightY>{-WORLD}</LowerRightY>
    <TileLevel>{z}</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY>
    <YOrigin>top</YOrigin>
  </DataWindow>
  <Projection>EPSG:3857</Projection>
  <BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>
  <BandsCount>3</BandsCount>
  <MaxConnections>8</MaxConnections>
</GDAL_WMS>
""")
        gdal_env = {k: v for k, v in os.environ.items() if not k.startswith(("GDAL_", "CPL_"))}
        gdal_env.update({
            "GDAL_HTTP_PROXY": f"127.0.0.1:{proxy_port}",
            "GDAL_HTTP_PROXYUSERPWD": f"{user}:{password}",
            "GDAL_HTTP_PROXYAUTH": "BASIC",
            "GDAL_MAX_CONNECTIONS": "8",
            "GDAL_ENABLE_WMS_CACHE": "NO",
            "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR",
        })
        gdal_out = os.path.join(work, "gdal.tif")
        srcwin = [str(x0 * 256), str(y0 * 256), str((x1 - x0 + 1) * 256), str((y1 - y0 + 1) * 256)]
        gdal = measure("gdal_translate, GDAL_WMS TMS",
                       lambda i: timed(["gdal_translate", "-q", "-of", "GTiff", "-srcwin", *srcwin, xml, gdal_out],
                                       gdal_env)[0], "/tiles/")

        print(f"\ncold --fast / GDAL: {cold / gdal:.2f} (goal at most 0.5)")
        print(f"cold / warm --fast: {cold / warm:.2f} (goal at least 3 when answers come 60 ms late)")
        asked = {name: set(a) for name, _, a in results}
        if asked["satview --fast, cold cache"] != asked["gdal_translate, GDAL_WMS TMS"]:
            print("note: satview and GDAL asked the server for different numbers of tiles")
    finally:
        children.stop()
        os.umask(old_umask)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
