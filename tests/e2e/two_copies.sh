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
  exec "$here/netlab.sh" fresh 2 -- "$0" "$binary"
fi

# shellcheck source=tests/e2e/copies.sh
. "$here/copies.sh"

# Each node gets an X server of its own, for its clipboard, when Xvfb and xclip are there.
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
  node_display[$1]=":$(head -n 1 "$number")"
}

clip() {  # node xclip-arguments...; on the node's own X server
  local node=$1; shift
  DISPLAY=${node_display[$node]} "$here/netlab.sh" exec "$LAB_DIR" "$node" \
    xclip -selection clipboard "$@"
}
copy_text() {  # node text; xclip keeps serving it in the background
  printf '%s' "$2" | clip "$1" -i >/dev/null 2>&1
}

stage_x() {
  start_x 1
  start_x 2
}

# Text copied before the copies trust each other stays home, and so does text between a copy
# that trusts and one that does not yet; once both trust it crosses both ways.
stage_clipboard() {
  if [ -z "${node_display[1]:-}" ]; then
    echo "two_copies: no Xvfb or xclip, clipboard not tried"
    stage_trust
    return 0
  fi
  local text one_sided_1 one_sided_2
  copy_text 1 "copied before trust"
  wait_for 30 1 "Clipboard change detected. Broadcasting..."
  pastes_not 2 "copied before trust"

  # Node 1 trusts node 2; node 2 has not yet trusted node 1.
  refuse_wrong_fingerprint 1
  trust_other 1
  wait_for 30 1 "fingerprint pinned"
  mark
  one_sided_1="copied on node 1, which alone trusts"
  copy_text 1 "$one_sided_1"
  wait_for 30 1 "Clipboard change detected. Broadcasting..."
  wait_for 30 2 "the user has not confirmed this peer."
  pastes_not 2 "$one_sided_1"
  mark
  one_sided_2="copied on node 2, which does not trust node 1 yet"
  copy_text 2 "$one_sided_2"
  wait_for 30 2 "Clipboard change detected. Broadcasting..."
  pastes_not 1 "$one_sided_2"

  mark
  trust_other 2
  wait_for 30 2 "fingerprint pinned"
  for node in 1 2; do
    ctl "$node" peers | grep -q "trusted" || fail "node $node does not list a trusted peer"
  done
  for pair in "1 2" "2 1"; do
    set -- $pair
    mark
    text="copied on node $1 at $SECONDS"
    copy_text "$1" "$text"
    wait_for 30 "$2" "Clipboard updated (${#text} chars)"
    [ "$(clip "$2" -o)" = "$text" ] || fail "node $2 pastes \"$(clip "$2" -o)\", not \"$text\""
  done
  # Later texts arrived over the same connections, so these would have been written by now.
  took_in_not 2 "copied before trust"
  took_in_not 2 "$one_sided_1"
  took_in_not 1 "$one_sided_2"
}

took_in_not() {  # node text; by its length, which no other text here shares
  ! grep -qF "Clipboard updated (${#2} chars)" "$(log_of "$1")" ||
    fail "node $1 took in \"$2\", copied before both trusted"
}
pastes_not() {  # node text
  [ "$(clip "$1" -o 2>/dev/null)" != "$2" ] || fail "node $1 pastes \"$2\""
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

stages=(stage_x stage_connect stage_clipboard stage_restart stage_link_down)
for stage in "${stages[@]}"; do
  echo "two_copies: $stage"
  "$stage"
done
echo "two_copies: ${#stages[@]} stages passed"
