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
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchprocs import Bench, proxy_credentials, without_satview_variables, write_private  # noqa: E402

WORLD = 20037508.342789244  # half the Mercator square's side, in metres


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
    ap.add_argument("--build", action="append",
                    help="satview's build folder (default: build); repeat to compare builds side by side in one run")
    ap.add_argument("--area", default="2.2,48.82,2.42,48.9", help="W,S,E,N in degrees")
    ap.add_argument("--size", default="1600x1200", help="space for satview's picture, WxH")
    ap.add_argument("--delay-ms", type=int, default=0, help="the tile server holds each answer back this long")
    ap.add_argument("--runs", type=int, default=5, help="runs of each kind; the median is shown")
    ap.add_argument("--default-mode", action="store_true", help="also time satview with default settings")
    ap.add_argument("--connections", type=int, default=8,
                    help="requests at once, for both: satview's --connections (--fast's own is 8) and GDAL's MaxConnections")
    args = ap.parse_args()
    if not 1 <= args.runs <= 50:
        sys.exit("compare-gdal: --runs must be 1..50")
    if not 1 <= args.connections <= 16:
        sys.exit("compare-gdal: --connections must be 1..16")
    builds = args.build or [os.path.join(ROOT, "build")]

    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")
    for exe in [os.path.join(b, "app", "satview") for b in builds] + [tileserver]:
        if not os.access(exe, os.X_OK):
            sys.exit(f"compare-gdal: {exe} is missing; build satview and satview-tileserver first")
    for tool in ("tinyproxy", "gdal_translate"):
        if shutil.which(tool) is None:
            sys.exit(f"compare-gdal: {tool} is not installed")

    with Bench("compare-gdal") as bench:
        work = bench.work
        user, password = proxy_credentials()
        # Tiles may be kept a day, as real tile services allow: a warm cache then
        # needs no request at all. GDAL's cache is off, so it is not affected.
        tile_port, server_log = bench.start_tileserver(
            tileserver, "tileserver.log", ["--log", "--delay-ms", str(args.delay_ms), "--max-age", "86400"])
        proxy_port = bench.start_tinyproxy(user, password)

        conf = bench.path("satview.conf")
        write_private(conf, f"TileServerHost=127.0.0.1:{tile_port}\nProxyServer=127.0.0.1\nProxyPort={proxy_port}\n"
                            f"ProxyUsername={user}\nProxyPassword={password}\n")
        env = without_satview_variables()
        picture = bench.path("satview.png")

        fast = ["--fast"] if args.connections == 8 else ["--fast", "--connections", str(args.connections)]

        def render(build, extra, cache):
            argv = [os.path.join(build, "app", "satview"), "--settings", conf]
            if cache is not None:
                argv += ["--cache", cache]
            argv += ["render", "--area", args.area, "--size", args.size, "--output", picture] + extra
            return timed(argv, env)

        def tiles_requested(since, route):
            return [l for l in log_lines(server_log)[since:] if l.startswith("GET " + route)]

        # Which tiles satview fills: read from the server's log of one fill.
        mark = len(log_lines(server_log))
        _, said = render(builds[0], ["--fast"], bench.path("probe-cache"))
        keys = [re.search(r"t=([qrst]+)", l).group(1) for l in tiles_requested(mark, "/kh?")]
        if not keys:
            sys.exit("compare-gdal: satview asked for no tiles")
        tiles = [key_tile(k) for k in keys]
        z = tiles[0][0]
        x0, x1 = min(t[1] for t in tiles), max(t[1] for t in tiles)
        y0, y1 = min(t[2] for t in tiles), max(t[2] for t in tiles)
        count = (x1 - x0 + 1) * (y1 - y0 + 1)
        print(f"area {args.area} into {args.size}: {said.strip()}")
        counts = re.search(r"(\d+) tiles requested, (\d+) drawn", said)
        requested, drawn = (int(counts.group(1)), int(counts.group(2))) if counts else (len(keys), len(keys))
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

        xml = bench.path("tms.xml")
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
  <MaxConnections>{args.connections}</MaxConnections>
</GDAL_WMS>
""")
        gdal_env = {k: v for k, v in os.environ.items() if not k.startswith(("GDAL_", "CPL_"))}
        gdal_env.update({
            "GDAL_HTTP_PROXY": f"127.0.0.1:{proxy_port}",
            "GDAL_HTTP_PROXYUSERPWD": f"{user}:{password}",
            "GDAL_HTTP_PROXYAUTH": "BASIC",
            "GDAL_MAX_CONNECTIONS": str(args.connections),
            "GDAL_ENABLE_WMS_CACHE": "NO",
            "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR",
        })
        gdal_out = bench.path("gdal.tif")
        srcwin = [str(x0 * 256), str(y0 * 256), str((x1 - x0 + 1) * 256), str((y1 - y0 + 1) * 256)]

        def gdal_once(_):
            return timed(["gdal_translate", "-q", "-of", "GTiff", "-srcwin", *srcwin, xml, gdal_out], gdal_env)[0]

        # GDAL runs between the builds too, so that a machine getting busier
        # during the run weighs on both sides alike.
        gdal = []
        cold, warm = [], []
        for n, build in enumerate(builds):
            label = f" [{n + 1}]" if len(builds) > 1 else ""
            gdal.append(measure("gdal_translate, GDAL_WMS TMS" + label, gdal_once, "/tiles/"))
            cold.append(measure("satview --fast, cold cache" + label,
                                lambda i: render(build, fast, bench.path(f"cold-{n}-{i}"))[0], "/kh?"))
            warm.append(measure("satview --fast, warm cache" + label,
                                lambda i: render(build, fast, bench.path(f"cold-{n}-0"))[0], "/kh?"))
            if args.default_mode:
                paced = measure("satview, default settings" + label, lambda i: render(build, [], None)[0], "/kh?")
                # The specified mode pauses 20 ms after each tile drawn; the
                # rest, start-up and the picture's writing included, is ours.
                over = (paced - drawn * 0.020 - args.delay_ms / 1000 * requested) / requested
                print(f"{'':<34} {over * 1000:9.2f} ms per tile above the pauses and the server's delay")

        print()
        if args.delay_ms > 0:
            # Each connection waits out the delay once per tile: no fill with
            # this many requests at once can end sooner, however little it costs.
            rounds = -(-requested // args.connections)
            floor = rounds * args.delay_ms / 1000
            print(f"floor: {requested} tiles on {args.connections} connections are {rounds} waits of "
                  f"{args.delay_ms} ms = {floor * 1000:.0f} ms, {floor / statistics.median(gdal):.2f} of GDAL's time")
        for n, build in enumerate(builds):
            label = f"[{n + 1}] {build}: " if len(builds) > 1 else ""
            print(f"{label}cold --fast / GDAL: {cold[n] / gdal[n]:.2f} (goal at most 0.5); "
                  f"cold / warm --fast: {cold[n] / warm[n]:.2f} (goal at least 3 when answers come 60 ms late)")
        asked = {}
        for name, _, a in results:
            asked.setdefault(name.split(" [")[0], set()).update(a)
        if asked["satview --fast, cold cache"] != asked["gdal_translate, GDAL_WMS TMS"]:
            print("note: satview and GDAL asked the server for different numbers of tiles")


if __name__ == "__main__":
    main()
