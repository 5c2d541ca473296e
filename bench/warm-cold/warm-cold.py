#!/usr/bin/env python3
"""Times `satview render --fast` of 1024 tiles with a cold cache (a new empty
cache folder each run) and a warm one (every tile fresh in the cache the cold
run left), side by side, against satview-tileserver on loopback holding each
answer back 0, 20 and 60 ms.

Prints, per build and delay, the median wall time, the median context
switches (voluntary and involuntary, from the child's own rusage) and peak
resident memory of each,
and warm's time over cold's (goal: at most 1). Give several --build folders
to compare builds in one run; the tile server of the last one serves all.
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchprocs import Bench, without_satview_variables  # noqa: E402

ZOOM = 10
SIDE = 32  # tiles a side: 1024 in all


def tile_aligned_area():
    """W,S,E,N of SIDE x SIDE tiles at ZOOM, a hair inside their edges so no
    neighbouring tile is touched."""
    n = 1 << ZOOM
    x0, y0 = n // 2, n // 2 - 160
    inset = 1e-4

    def lon(x):
        return x * 360 / n - 180

    def lat(y):
        return math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))

    return (f"{lon(x0 + inset):.7f},{lat(y0 + SIDE - inset):.7f},"
            f"{lon(x0 + SIDE - inset):.7f},{lat(y0 + inset):.7f}")


def run(argv, env):
    """(wall seconds, context switches, peak resident MB, output) of one child run to its end."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    took = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"warm-cold: {argv[0]} failed ({p.returncode}):\n{out.decode(errors='replace')}")
    return took, usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_maxrss / 1024, out.decode(errors="replace")


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", help="satview build folder (repeat to compare)")
    ap.add_argument("--delay-ms", type=int, action="append", help="delays to try (default 0, 20 and 60)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each kind; the median is shown")
    args = ap.parse_args()
    if not 1 <= args.runs <= 50:
        sys.exit("warm-cold: --runs must be 1..50")
    builds = args.build or [os.path.join(root, "build")]
    delays = args.delay_ms or [0, 20, 60]
    if any(not 0 <= d <= 1000 for d in delays):
        sys.exit("warm-cold: --delay-ms must be 0..1000")
    tileserver = os.path.join(builds[-1], "tools", "tileserver", "satview-tileserver")
    for exe in [os.path.join(b, "app", "satview") for b in builds] + [tileserver]:
        if not os.access(exe, os.X_OK):
            sys.exit(f"warm-cold: {exe} is missing; build satview and satview-tileserver first")

    area = tile_aligned_area()
    env = without_satview_variables()
    with Bench("warm-cold") as bench:
        picture = bench.path("out.png")
        print(f"render --fast --area {area} --zoom {ZOOM} --size 1024x1024: {SIDE * SIDE} tiles; "
              f"median of {args.runs} runs\n")
        print(f"{'build':<40} {'delay':>6} {'cold ms':>8} {'warm ms':>8} {'warm/cold':>9} "
              f"{'cold cs':>8} {'warm cs':>8} {'cold MB':>8} {'warm MB':>8}")
        for delay in delays:
            # Tiles may be kept a day: a warm cache needs no request at all.
            port, _ = bench.start_tileserver(tileserver, f"tileserver-{delay}.log",
                                             ["--delay-ms", str(delay), "--max-age", "86400"])
            for n, build in enumerate(builds):
                def render(cache):
                    return run([os.path.join(build, "app", "satview"), "--tile-server-host", f"127.0.0.1:{port}",
                                "--cache", cache, "render", "--area", area, "--zoom", str(ZOOM),
                                "--size", "1024x1024", "--output", picture, "--fast"], env)

                cold, warm = [], []
                for i in range(args.runs):
                    cache = bench.path(f"cache-{delay}-{n}-{i}")
                    took, switches, peak, said = render(cache)
                    if i == 0 and n == 0 and delay == delays[0]:
                        print(f"  (the first run said: {' '.join(said.split())})")
                    cold.append((took, switches, peak))
                    warm.append(render(cache)[:3])
                def median(runs, i):
                    return statistics.median(r[i] for r in runs)

                cold_ms, warm_ms = median(cold, 0) * 1000, median(warm, 0) * 1000
                print(f"{build[-40:]:<40} {delay:>6} {cold_ms:>8.0f} {warm_ms:>8.0f} {warm_ms / cold_ms:>9.2f} "
                      f"{median(cold, 1):>8.0f} {median(warm, 1):>8.0f} {median(cold, 2):>8.0f} {median(warm, 2):>8.0f}")


if __name__ == "__main__":
    main()
