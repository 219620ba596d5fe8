#!/usr/bin/env bash
# Two real copies in two lab nodes find each other through Avahi, connect, trust each other
# through "lumivane ctl", reconnect after one of them restarts and after their link was down.
#
#   two_copies.sh LUMIVANE_BINARY
#
# Each copy runs "lumivane --start" with its own HOME inside its own namespace. The stage_*
# functions below run in order; every wait polls the copies' logs with a deadline. Exit status
# 77 means the lab cannot be built here.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: two_copies.sh LUMIVANE_BINARY}")

if [ -z "${LAB_DIR:-}" ]; then
  lab=$(mktemp -d /tmp/lvlab.XXXXXX)
  status=0
  "$here/netlab.sh" run "$lab" 2 -- "$0" "$binary" || status=$?
  [ $status -eq 0 ] && rm -rf "$lab"
  [ $status -ne 0 ] && [ $status -ne 77 ] && echo "two_copies: lab kept in $lab" >&2
  exit $status
fi

# shellcheck source=tests/e2e/copies.sh
. "$here/copies.sh"

# A copy that goes away is redialled; when it comes back it is known by its pin, without a
# new trust request.
stage_restart() {
  mark
  kill -9 "$(cat "$LAB_DIR/n2/lumivane.pid")"
  wait_for 30 1 "Scheduling reconnect to"
  mark
  start_copy 2
  wait_for_all 60 "PIN: fingerprint OK"
  wait_for_all 30 "is READY."
  ! since_mark 1 | grep -qF "awaiting user confirmation" || fail "node 1 asked to trust again"
  ! since_mark 2 | grep -qF "awaiting user confirmation" || fail "node 2 asked to trust again"
}

# A link that goes dark for longer than the liveness limit loses the connection; when it
# comes back the copies reconnect.
stage_link_down() {
  mark
  "$here/netlab.sh" link "$LAB_DIR" 2 down
  wait_for_any 90 1 "Scheduling reconnect to" "cleaned up"
  mark
  "$here/netlab.sh" link "$LAB_DIR" 2 up
  wait_for_all 120 "PIN: fingerprint OK"
}

stages=(stage_connect stage_trust stage_restart stage_link_down)
for stage in "${stages[@]}"; do
  echo "two_copies: $stage"
  "$stage"
done
echo "two_copies: ${#stages[@]} stages passed"
