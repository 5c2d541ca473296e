# Sourced by the scripts that start satview-tileserver on 127.0.0.1:0.
# tileserver_port OUTPUT PID TENTHS: waits until the server whose standard
# output goes to OUTPUT says where it listens, at most TENTHS tenths of a
# second and no longer than process PID lives, and prints its port (nothing
# when it did not come up).
tileserver_port() {
  local output=$1 pid=$2 tenths=$3 port=
  for _ in $(seq "$tenths"); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$output")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$port"
}
