#!/usr/bin/env bash
# Builds the Debian package from a built tree ($1, default ./build), installs
# it with apt-get and runs the installed programs from their installed paths
# only: satview --version, a render (PNG and GeoTIFF, so that both modules
# load) against the installed tile server on loopback, and the tile server's
# own version line. The package is removed again on every way out, so that
# the machine is left as it was found. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
# shellcheck source=scripts/tileserver-port.sh
. "$here/scripts/tileserver-port.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: installing the package needs root; skipped" >&2
  exit 0
fi
if dpkg-query -W -f='${Status}' satview 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check: a satview package is already installed; not touching it" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${Status}' satview 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge satview >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log") || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/package/satview_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "package-check: cpack wrote no satview_*_amd64.deb" >&2; exit 1; }
echo "package-check: built $(basename "${debs[0]}")"
dpkg-deb --field "${debs[0]}" Depends
(cd "$work/package" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./$(basename "${debs[0]}")")

# Nothing of the build tree may be reached from here on: a clean environment,
# a home of its own with no settings file, and absolute installed paths.
run() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" "$@"
}
mkdir -p "$work/home"
for f in /usr/bin/satview /usr/bin/satview-render /usr/bin/satview-tileserver \
         /usr/share/applications/satview.desktop /usr/share/icons/hicolor/scalable/apps/satview.svg \
         /usr/share/man/man1/satview.1 /usr/share/man/man1/satview-render.1 \
         /usr/share/man/man1/satview-tileserver.1; do
  [ -e "$f" ] || { echo "package-check: the package does not hold $f" >&2; exit 1; }
done

run /usr/bin/satview --version

run /usr/bin/satview-tileserver --listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=$(tileserver_port "$work/server.out" "$server_pid" 300)
if [ -z "$port" ]; then
  echo "package-check: the installed tile server did not start" >&2
  cat "$work/server.err" >&2
  exit 1
fi
host=127.0.0.1:$port
for picture in area.png area.tif; do
  run /usr/bin/satview --tile-server-host "$host" render --area 2.2,48.8,2.5,48.9 --size 256x192 \
    --output "$work/$picture"
  [ -s "$work/$picture" ] || { echo "package-check: the render wrote no $picture" >&2; exit 1; }
done
head -c 8 "$work/area.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
  { echo "package-check: area.png is not a PNG" >&2; exit 1; }
head -c 4 "$work/area.tif" | od -An -tx1 | grep -Eq '49 49 2a 00|4d 4d 00 2a' ||
  { echo "package-check: area.tif is not a TIFF" >&2; exit 1; }

run /usr/bin/satview-tileserver --version >"$work/version.out"
grep -q '^satview-tileserver ' "$work/version.out" ||
  { echo "package-check: satview-tileserver --version printed no version" >&2; exit 1; }
head -n 1 "$work/version.out"

echo "package-check: the installed package works; removing it"
