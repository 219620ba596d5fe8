# Helpers for the end-to-end scripts that run real copies in the nodes of a lab (netlab.sh):
# starting copies, asking them through "lumivane ctl", and waiting on their logs with
# deadlines. Sourced with `here`, `binary` and LAB_DIR set.

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

log_of() { echo "$LAB_DIR/n$1/lumivane.log"; }

# The X display each node's copy uses, when it has one.
declare -A node_display=()

start_copy() {  # node; a restarted copy appends to the same log
  DISPLAY="${node_display[$1]:-}" "$here/netlab.sh" exec "$LAB_DIR" "$1" "$binary" --start \
    >>"$(log_of "$1")" 2>&1 &
  echo $! >"$LAB_DIR/n$1/lumivane.pid"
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
  echo "$(basename "$0" .sh): $*" >&2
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
  start_copy 1
  start_copy 2
  wait_for_all "${E2E_CONNECT_SECONDS:-60}" "Connection SUCCESS"
}

# The id of the device NODE lists as awaiting trust, once it lists one.
pending_id() {  # node
  local id deadline=$((SECONDS + 30))
  until id=$(ctl "$1" pending 2>/dev/null | awk 'NF >= 2 && $1 ~ /^[0-9A-F-]+$/ {print $1; exit}') &&
    [ -n "$id" ]; do
    [ $SECONDS -lt $deadline ] || fail "node $1 never listed a device awaiting trust"
    sleep 0.2
  done
  echo "$id"
}

# A fingerprint start that is not the device's is refused, and nothing is pinned.
refuse_wrong_fingerprint() {  # node
  local id
  id=$(pending_id "$1")
  if ctl "$1" trust "$id" 00000000 >/dev/null 2>&1; then
    fail "node $1 trusted $id with a fingerprint start that is not its own"
  fi
}

# The user of NODE trusts the other node, as the user does: after comparing with the
# fingerprint the other computer shows for itself.
trust_other() {  # node
  local id other=$((3 - $1)) fingerprint
  id=$(pending_id "$1")
  fingerprint=$(ctl "$other" status | sed -n 's/^Fingerprint: //p')
  [ -n "$fingerprint" ] || fail "node $other shows no fingerprint"
  ctl "$1" trust "$id" "${fingerprint:0:11}" >/dev/null ||
    fail "node $1 could not trust $id with fingerprint $fingerprint"
}

# Each copy is asked to trust the other; the user answers through "lumivane ctl".
stage_trust() {
  refuse_wrong_fingerprint 1
  trust_other 1
  trust_other 2
  wait_for_all 30 "fingerprint pinned"
  wait_for_all 30 "is READY."
  ctl 1 peers | grep -q "trusted" || fail "node 1 does not list a trusted peer"
}
