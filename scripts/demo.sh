#!/usr/bin/env bash
# Installs what satview needs, builds it, and runs it the way a user would:
# the bundled tile server and a tinyproxy that demands Basic authentication,
# both on loopback, with credentials made up for this run. With a display it
# opens the window; without one it renders the three presets to
# satview-1.png, satview-2.png and satview-3.png in the current directory.
# Everything it starts is stopped when it ends, also on Ctrl-C.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/tileserver-port.sh
. "$here/scripts/tileserver-port.sh"
build=${SATVIEW_BUILD_DIR:-$here/build}
export SATVIEW_BUILD_DIR=$build

"$here/scripts/install-deps.sh"
# Only what the demo runs: the test suite's build is the test command's.
SATVIEW_BUILD_TARGETS="satview satview-render satview-tileserver" "$here/scripts/build.sh"

satview=$build/app/satview
tileserver=$build/tools/tileserver/satview-tileserver

work=
children=()
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The proxy's configuration and satview's settings hold the password: they
# live in a directory only this user can enter, in files only it can read.
old_umask=$(umask)
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/satview-demo.XXXXXX")
chmod 700 "$work"

# satview runs in the background and the script waits for it, so that a
# signal reaches the traps at once (bash runs them only after a foreground
# command ends).
run() {
  "$@" &
  children+=($!)
  wait $!
}

token() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }
user=demo$(token 4)
password=$(token 16)

# The tile server draws from the sharpest free world picture at hand: NASA's
# Blue Marble (2700 x 1350) where Debian's marble-qt-data is installed, else
# its default, xplanet-images' earth.jpg (2048 x 1024). Both are
# equirectangular JPEGs, which it reads as they are.
world=()
bluemarble=/usr/share/marble/data/maps/earth/bluemarble/bluemarble.jpg
if [ -r "$bluemarble" ]; then world=(--image "$bluemarble"); fi

# The tile server picks a free port itself and says which.
"$tileserver" --listen 127.0.0.1:0 "${world[@]}" >"$work/tileserver.out" 2>&1 &
children+=($!)
tile_port=$(tileserver_port "$work/tileserver.out" "${children[0]}" 100)
if [ -z "$tile_port" ]; then
  echo "demo: the tile server did not start:" >&2
  cat "$work/tileserver.out" >&2
  exit 1
fi

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# tinyproxy needs its port written in its configuration: try free-looking
# ports until one comes up.
proxy_port=
for _ in 1 2 3 4 5; do
  port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
  port_in_use "$port" && continue
  cat >"$work/tinyproxy.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 30
MaxClients 16
Allow 127.0.0.1
LogLevel Warning
LogFile "$work/tinyproxy.log"
PidFile "$work/tinyproxy.pid"
BasicAuth $user $password
EOF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
  pid=$!
  children+=("$pid")
  for _ in $(seq 50); do
    if port_in_use "$port"; then proxy_port=$port; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$proxy_port" ] && break
done
if [ -z "$proxy_port" ]; then
  echo "demo: tinyproxy did not start on a loopback port" >&2
  exit 1
fi

cat >"$work/satview.conf" <<EOF
TileServerHost=127.0.0.1:$tile_port
ProxyServer=127.0.0.1
ProxyPort=$proxy_port
ProxyUsername=$user
ProxyPassword=$password
EOF

umask "$old_umask"

echo "demo: tile server on 127.0.0.1:$tile_port (world picture ${world[1]:-of xplanet-images}), tinyproxy with Basic authentication on 127.0.0.1:$proxy_port"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: opening the window; close it to stop"
  run "$satview" --settings "$work/satview.conf"
else
  echo "demo: no display, rendering the three presets instead"
  for n in 1 2 3; do
    run "$satview" --settings "$work/satview.conf" render --preset "$n" --output "satview-$n.png"
  done
  echo "demo: the pictures are $PWD/satview-1.png, $PWD/satview-2.png and $PWD/satview-3.png"
fi
