#!/usr/bin/env bash
# Sixteen service instances advertised through Avahi, with identifiers that sort below every
# real copy's and pointing at a TLS server that never greets, do not keep two real copies
# apart: both copies dial the silent instances, give up on them, and still connect and trust
# each other.
#
#   silent_instances.sh LUMIVANE_BINARY
#
# Exit status 77 means the lab cannot be built here.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: silent_instances.sh LUMIVANE_BINARY}")

if [ -z "${LAB_DIR:-}" ]; then
  for tool in openssl avahi-publish; do
    command -v "$tool" >/dev/null || { echo "silent_instances: $tool is missing" >&2; exit 77; }
  done
  exec "$here/netlab.sh" fresh 2 -- "$0" "$binary"
fi

# shellcheck source=tests/e2e/copies.sh
. "$here/copies.sh"

helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for node in 1 2; do
    [ -f "$LAB_DIR/n$node/lumivane.pid" ] && kill "$(cat "$LAB_DIR/n$node/lumivane.pid")" 2>/dev/null
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

silent_id() { printf '00000000-0000-4000-8000-%012d' "$1"; }
port=7443

# On node 2: a TLS server that takes one connection at a time and never says a word (the
# others wait in its backlog, their handshakes unanswered), advertised sixteen times.
stage_silent_instances() {
  local dir="$LAB_DIR/n2/silent" i
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=silent \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1 || fail "no test certificate"
  # Its input never ends, so it never closes a connection on its own.
  "$here/netlab.sh" exec "$LAB_DIR" 2 sh -c 'sleep 100000 | exec openssl s_server -quiet \
    -accept "$0" -cert "$1" -key "$2"' "$port" "$dir/cert.pem" "$dir/key.pem" \
    >"$dir/server.log" 2>&1 &
  helpers+=($!)
  for i in $(seq 1 16); do
    "$here/netlab.sh" exec "$LAB_DIR" 2 avahi-publish -s "$(silent_id "$i")" _lumivane-v1._tcp \
      "$port" >>"$dir/publish.log" 2>&1 &
    helpers+=($!)
  done
  # Seen from node 1 through its own daemon, as the copies will see them.
  local deadline=$((SECONDS + 30)) seen
  while :; do
    seen=$("$here/netlab.sh" exec "$LAB_DIR" 1 avahi-browse -pt _lumivane-v1._tcp 2>/dev/null |
      grep -c "00000000-0000-4000-8000" || true)
    [ "$seen" -ge 16 ] && break
    [ $SECONDS -lt $deadline ] || fail "node 1 sees $seen of the 16 silent instances"
    sleep 0.5
  done
}

stage_connect_despite_them() {
  mark
  start_copy 1
  start_copy 2
  # Both copies sort above the silent identifiers, so both dial every one of them; the real
  # pair still finds, trusts and reaches each other.
  wait_for_all 60 "Attempting connection to $(silent_id 16)"
  stage_trust
  for node in 1 2; do
    ! since_mark "$node" | grep -F "connection cap" | grep -vF "making room" | grep -q . ||
      fail "node $node refused a connection at the cap while silent instances were advertised"
  done
}

stages=(stage_silent_instances stage_connect_despite_them)
for stage in "${stages[@]}"; do
  echo "silent_instances: $stage"
  "$stage"
done
echo "silent_instances: ${#stages[@]} stages passed"
