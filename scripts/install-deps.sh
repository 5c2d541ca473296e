#!/usr/bin/env bash
# Installs everything satview needs to build, test and run, on Debian, as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev
  qt6-base-dev qt6-qpa-plugins
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libcpp-httplib-dev
  libmicrohttpd-dev libpng-dev libssl-dev openssl curl libtiff-dev libgeotiff-dev
  libsqlite3-dev sqlite3
  # libdeflate: each GeoTIFF strip compressed on its own, several at once.
  libdeflate-dev
  # c-ares: name resolution that a time limit can end.
  libc-ares-dev
  # pngtopnm: the reference PNG decoder of the image tests.
  netpbm
  # GDAL's command-line programs read the written pictures and the tile cache
  # back in the tests, and cut the tile server's fixtures (gdal2tiles.py runs
  # on the Python bindings).
  gdal-bin python3-gdal
  # The tile server warps rasters with the GDAL library.
  libgdal-dev
  # The proxy's executable alone: the tinyproxy package adds a system service
  # that it enables and starts on port 8888, and satview only ever runs
  # tinyproxy itself, on loopback, for as long as a demo or test needs it.
  tinyproxy-bin
  # libcurl (OpenSSL flavour) carries every exchange but the fixed one:
  # HTTP/2, HTTPS and SOCKS proxies, proxy logins other than Basic.
  libcurl4-openssl-dev
  # Real peers of the libcurl tests: nginx speaks HTTP/2, squid asks for
  # Digest logins, dante is a SOCKS5 proxy. Each is started by the tests
  # alone, on loopback.
  nginx squid dante-server
  # Capabilities documents (XML, never fetched further) and TileJSON.
  libxml2-dev nlohmann-json3-dev
  # Two map servers: their capabilities documents are the services tests'
  # fixtures, and a test asks them on loopback for the tiles our URLs name.
  python3-mapproxy mapserver-bin
  # nginx (Debian 12's has the http_v2 and ssl modules built in): the HTTP/2 and TLS front that bench/http2 runs on loopback.
  nginx
  xplanet-images
  xvfb xauth
  # The window tests labelled gui: a window manager on Xvfb, keys and the
  # mouse from outside, and the window's pixels read back (xwd; xwininfo and
  # xprop come with x11-utils).
  openbox xdotool x11-apps x11-utils
  fonts-dejavu-core
  # dpkg-shlibdeps: the Debian package's runtime dependencies (cpack -G DEB).
  dpkg-dev
  # clang-tidy checks the changed files in CI; clang-format is the format check.
  clang-tidy clang-format
  # libfaketime runs our programs on a fast clock in the tests, so that their
  # 30 s time-outs pass in a second.
  libfaketime
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another install (an unattended upgrade, a second terminal) holds the
  # package manager's lock for a while: wait for it instead of failing.
  apt_get() {
    local waited=0 log
    log=$(mktemp)
    while ! apt-get -o DPkg::Lock::Timeout=30 "$@" 2>"$log"; do
      if grep -q "Could not get lock\|Unable to lock\|is another process using it" "$log" && [ "$waited" -lt 900 ]; then
        echo "install-deps: another package manager holds the lock; waiting for it (${waited} s so far)" >&2
        sleep 10
        waited=$((waited + 40))
      else
        cat "$log" >&2
        rm -f "$log"
        return 1
      fi
    done
    rm -f "$log"
  }
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
