#!/usr/bin/env python3
"""A large GeoTIFF export from satview and from gdal_translate, side by side.

Both read the same 64 x 64 = 4096 JPEG tiles of one zoom from the same
MBTiles file made for the run (so no network is in the way), and both write a
deflate-compressed GeoTIFF with horizontal differencing:

  satview render --tile-url mbtiles:///FILE --zoom Z --area ... --output F.tif
      (sampled through the projection into WGS 84, with its alpha band)
  gdal_translate -of GTiff -co COMPRESS=DEFLATE -co PREDICTOR=2 FILE.mbtiles F.tif
      (GDAL's MBTiles driver, the tiles' own Web Mercator grid)

Each runs under /usr/bin/time -v, several times; printed are the median wall
time and the largest peak resident memory of each, the ratios, and whether
satview stays within the goal: at most gdal_translate's time with at most a
fifth of its memory.
"""

import argparse
import os
import random
import re
import sqlite3
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchprocs import Bench, without_satview_variables  # noqa: E402

ZOOM = 10
SIDE = 64  # tiles across and down: 4096 in all
FIRST = (1 << ZOOM) // 2 - SIDE // 2  # the block centred on lon 0, lat 0


def tile_ppm(seed):
    """A 256 x 256 binary PPM of smooth colour with grain, something like
    ground seen from above: neither flat (which deflate would make nothing
    of) nor pure noise."""
    rnd = random.Random(seed)
    base = [rnd.randrange(40, 200) for _ in range(3)]
    fx, fy = rnd.uniform(0.01, 0.08), rnd.uniform(0.01, 0.08)
    rows = bytearray()
    for j in range(256):
        for i in range(256):
            wave = ((i * fx + j * fy) % 1.0) * 60
            for c in range(3):
                rows.append(max(0, min(255, int(base[c] + wave + rnd.randrange(-12, 13)))))
    return b"P6\n256 256\n255\n" + bytes(rows)


def make_mbtiles(bench, path, variants):
    """The MBTiles file: SIDE x SIDE tiles at ZOOM, drawn from a few distinct
    JPEG pictures (encoded by cjpeg), with the metadata GDAL reads."""
    jpegs = []
    for v in range(variants):
        ppm = bench.path(f"v{v}.ppm")
        with open(ppm, "wb") as f:
            f.write(tile_ppm(v))
        jpegs.append(subprocess.run(["cjpeg", "-quality", "85", ppm], check=True,
                                    stdout=subprocess.PIPE).stdout)
    db = sqlite3.connect(path)
    db.executescript("CREATE TABLE metadata (name TEXT, value TEXT);"
                     "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,"
                     " tile_data BLOB);"
                     "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);")
    n = 1 << ZOOM
    west, east = lon_of(FIRST, n), lon_of(FIRST + SIDE, n)
    south, north = lat_of(FIRST + SIDE, n), lat_of(FIRST, n)
    db.executemany("INSERT INTO metadata VALUES (?, ?)", [
        ("name", "export-gdal"), ("format", "jpg"), ("type", "baselayer"), ("version", "1.1"),
        ("minzoom", str(ZOOM)), ("maxzoom", str(ZOOM)),
        ("bounds", f"{west!r},{south!r},{east!r},{north!r}")])
    rows = []
    for x in range(FIRST, FIRST + SIDE):
        for y in range(FIRST, FIRST + SIDE):
            # MBTiles rows count from the south.
            rows.append((ZOOM, x, n - 1 - y, jpegs[(x * 7 + y * 13) % variants]))
    db.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)", rows)
    db.commit()
    db.close()
    return west, south, east, north


def lon_of(x, n):
    return x / n * 360.0 - 180.0


def lat_of(y, n):
    import math
    return math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))


def timed(bench, argv, env):
    """Wall seconds and peak resident memory (MiB) of one run, from /usr/bin/time -v."""
    report = bench.path("time.txt")
    r = subprocess.run(["/usr/bin/time", "-v", "-o", report, *argv], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        bench.fail(f"{argv[0]} failed ({r.returncode}): {r.stderr.strip()[-400:]}")
    with open(report) as f:
        text = f.read()
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):(\d+(?:\.\d+)?)", text)
    seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3)))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024
    return seconds, rss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--satview", default=os.path.join(ROOT, "build", "app", "satview"))
    parser.add_argument("--runs", type=int, default=3, help="runs of each (default 3)")
    parser.add_argument("--variants", type=int, default=32, help="distinct tile pictures (default 32)")
    args = parser.parse_args()

    with Bench("export-gdal") as bench:
        mbtiles = bench.path("tiles.mbtiles")
        west, south, east, north = make_mbtiles(bench, mbtiles, args.variants)
        env = without_satview_variables()
        env["HOME"] = bench.work
        env["XDG_CONFIG_HOME"] = bench.path("config")
        # No pause between tiles: GDAL takes none either, and no service is spared by one here.
        satview = [args.satview, "render", "--tile-url", "mbtiles://" + mbtiles, "--tile-pause-ms", "0",
                   "--zoom", str(ZOOM),
                   "--area", f"{west!r},{south!r},{east!r},{north!r}", "--output", bench.path("satview.tif")]
        gdal = ["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2",
                mbtiles, bench.path("gdal.tif")]
        results = {"satview": [], "gdal_translate": []}
        # Alternated, so that neither side has the page cache to itself.
        for _ in range(args.runs):
            results["satview"].append(timed(bench, satview, env))
            results["gdal_translate"].append(timed(bench, gdal, env))
        sizes = {}
        for name, file in (("satview", "satview.tif"), ("gdal_translate", "gdal.tif")):
            info = subprocess.run(["gdalinfo", bench.path(file)], stdout=subprocess.PIPE, text=True).stdout
            m = re.search(r"Size is (\d+), (\d+)", info)
            sizes[name] = (m.group(1), m.group(2), os.path.getsize(bench.path(file)) / 2**20)

    print(f"{SIDE * SIDE} tiles of zoom {ZOOM}, {args.runs} runs each, {os.cpu_count()} CPUs")
    summary = {}
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        summary[name] = (wall, rss)
        w, h, mib = sizes[name]
        print(f"  {name:15s} {wall:6.2f} s  peak {rss:7.1f} MiB   {w}x{h} pixels, {mib:.0f} MiB file")
    (sw, sm), (gw, gm) = summary["satview"], summary["gdal_translate"]
    print(f"  satview / gdal_translate: time {sw / gw:.2f}, memory {sm / gm:.2f}")
    ok = sw <= gw and sm <= gm / 5
    print("  goal (time at most gdal_translate's, memory at most a fifth): " + ("met" if ok else "not met"))


if __name__ == "__main__":
    main()
