#!/usr/bin/env bash
# Two real copies in two lab nodes find each other through Avahi, connect, trust each other
# through "lumivane ctl", share copied text only once trusted, reconnect after one of them
# restarts and after their link was down.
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

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

log_of() { echo "$LAB_DIR/n$1/lumivane.log"; }

start_copy() {  # node; a restarted copy appends to the same log
  DISPLAY=${displays[$1]:-} "$here/netlab.sh" exec "$LAB_DIR" "$1" "$binary" --start \
    >>"$(log_of "$1")" 2>&1 &
  echo $! >"$LAB_DIR/n$1/lumivane.pid"
}

# Each node gets an X server of its own, for its clipboard, when Xvfb and xclip are there.
declare -A displays=()
start_x() {  # node
  local number="$LAB_DIR/n$1/xdisplay" deadline=$((SECONDS + 20))
  command -v Xvfb >/dev/null && command -v xclip >/dev/null || return 0
  "$here/netlab.sh" exec "$LAB_DIR" "$1" \
    sh -c 'exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 >"$0" 2>/dev/null' \
    "$number" &
  until [ -s "$number" ] && grep -q . "$number"; do
    [ $SECONDS -lt $deadline ] || fail "node $1's X server did not start"
    sleep 0.1
  done
  displays[$1]=":$(head -n 1 "$number")"
}

clip() {  # node xclip-arguments...; on the node's own X server
  local node=$1; shift
  DISPLAY=${displays[$node]} "$here/netlab.sh" exec "$LAB_DIR" "$node" \
    xclip -selection clipboard "$@"
}
copy_text() {  # node text; xclip keeps serving it in the background
  printf '%s' "$2" | clip "$1" -i >/dev/null 2>&1
}

ctl() {  # node words...
  local node=$1; shift
  "$here/netlab.sh" exec "$LAB_DIR" "$node" "$binary" ctl "$@"
}

# Where each log stands now; later waits only look at what comes after it.
mark() {
  for node in 1 2; do
    marks[$node]=$({ wc -l <"$(log_of "$node")"; } 2>/dev/null || echo 0)
  done
}
declare -A marks=([1]=0 [2]=0)

since_mark() {  # node
  tail -n +"$((${marks[$1]} + 1))" "$(log_of "$1")" 2>/dev/null
}

fail() {
  echo "two_copies: $*" >&2
  for node in 1 2; do
    echo "--- node $node" >&2
    tail -n 40 "$(log_of "$node")" >&2 || true
  done
  exit 1
}

# Polls until the log of each node in NODES has a line containing TEXT since the last mark, or
# fails after SECONDS.
wait_for() {  # seconds "nodes" text
  local deadline=$((SECONDS + $1)) nodes=$2 text=$3 node missing
  while :; do
    missing=
    for node in $nodes; do
      since_mark "$node" | grep -qF -- "$text" || missing="$missing $node"
    done
    [ -z "$missing" ] && return 0
    [ $SECONDS -ge $deadline ] && fail "no \"$text\" from node(s)$missing within $1 s"
    sleep 0.2
  done
}
wait_for_all() { wait_for "$1" "1 2" "$2"; }

# Polls until NODE's log has a line containing one of the texts since the last mark.
wait_for_any() {  # seconds node text...
  local seconds=$1 deadline=$((SECONDS + $1)) node=$2 text
  shift 2
  while :; do
    for text in "$@"; do
      since_mark "$node" | grep -qF -- "$text" && return 0
    done
    [ $SECONDS -ge $deadline ] && fail "none of \"$*\" from node $node within $seconds s"
    sleep 0.2
  done
}

stage_connect() {
  mark
  start_x 1
  start_x 2
  start_copy 1
  start_copy 2
  wait_for_all "${E2E_CONNECT_SECONDS:-60}" "Connection SUCCESS"
}

# Each copy is asked to trust the other; the user answers through "lumivane ctl".
stage_trust() {
  local node id deadline
  for node in 1 2; do
    deadline=$((SECONDS + 30))
    until id=$(ctl "$node" pending 2>/dev/null | awk 'NF >= 2 && $1 ~ /^[0-9A-F-]+$/ {print $1; exit}') &&
      [ -n "$id" ]; do
      [ $SECONDS -lt $deadline ] || fail "node $node never listed a device awaiting trust"
      sleep 0.2
    done
    ctl "$node" trust "$id" >/dev/null || fail "node $node could not trust $id"
  done
  wait_for_all 30 "fingerprint pinned"
  wait_for_all 30 "is READY."
  ctl 1 peers | grep -q "trusted" || fail "node 1 does not list a trusted peer"
}

# Text copied before the copies trust each other stays home; once trusted it crosses both ways.
stage_clipboard() {
  if [ -z "${displays[1]:-}" ]; then
    echo "two_copies: no Xvfb or xclip, clipboard not tried"
    stage_trust
    return 0
  fi
  copy_text 1 "copied before trust"
  wait_for 30 1 "Clipboard change detected. Broadcasting..."
  stage_trust
  ! grep -qF "Clipboard updated" "$(log_of 2)" || fail "text crossed before trust"
  local text
  for pair in "1 2" "2 1"; do
    set -- $pair
    mark
    text="copied on node $1 at $SECONDS"
    copy_text "$1" "$text"
    wait_for 30 "$2" "Clipboard updated (${#text} chars)"
    [ "$(clip "$2" -o)" = "$text" ] || fail "node $2 pastes \"$(clip "$2" -o)\", not \"$text\""
  done
}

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

stages=(stage_connect stage_clipboard stage_restart stage_link_down)
for stage in "${stages[@]}"; do
  echo "two_copies: $stage"
  "$stage"
done
echo "two_copies: ${#stages[@]} stages passed"
