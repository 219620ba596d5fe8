#!/usr/bin/env bash
# Two real copies in two lab nodes find each other through Avahi and connect.
#
#   two_copies.sh LUMIVANE_BINARY
#
# Each copy runs "lumivane --start" with its own HOME inside its own namespace; the test
# waits, with a deadline, for each log to show the connection. Later stages (trust through
# "lumivane ctl trust", reconnection after a restart, a link taken down) go in stage_*
# functions below and run in order. Exit status 77 means the lab cannot be built here.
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

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

log_of() { echo "$LAB_DIR/n$1/lumivane.log"; }

start_copy() {  # node
  "$here/netlab.sh" exec "$LAB_DIR" "$1" "$binary" --start >"$(log_of "$1")" 2>&1 &
  echo $! >"$LAB_DIR/n$1/lumivane.pid"
}

# Polls until every node's log has a line containing TEXT, or fails after SECONDS.
wait_for_all() {  # seconds text
  local deadline=$((SECONDS + $1)) text=$2 node missing
  while :; do
    missing=
    for node in 1 2; do
      grep -qF -- "$text" "$(log_of "$node")" 2>/dev/null || missing="$missing $node"
    done
    [ -z "$missing" ] && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "two_copies: no \"$text\" from node(s)$missing within $1 s" >&2
      for node in 1 2; do
        echo "--- node $node" >&2
        tail -n 40 "$(log_of "$node")" >&2 || true
      done
      return 1
    fi
    sleep 0.2
  done
}

stage_connect() {
  start_copy 1
  start_copy 2
  wait_for_all "${E2E_CONNECT_SECONDS:-60}" "Connection SUCCESS"
}

stage_connect
echo "two_copies: 1 passed, 0 failed"
