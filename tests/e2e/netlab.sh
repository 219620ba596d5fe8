#!/usr/bin/env bash
# A lab of network namespaces for tests that need real multicast DNS. Each of N nodes is a
# network namespace with one veth link (named veth<i>, 198.18.0.<i>/24 and fd5a:1ab::<i>/64)
# to a bridge in a hub namespace, its own D-Bus system bus and its own avahi-daemon (no
# chroot, no privilege drop, private /run, only its veth). Traffic never leaves these
# namespaces. Needs root.
#
#   netlab.sh up DIR N             build the lab; its description goes to DIR/lab.env
#   netlab.sh down DIR             tear it down, killing whatever still runs in it (repeatable)
#   netlab.sh serve DIR N          up, print "ready", hold the lab until standard input closes,
#                                  then down (so a crashed test still cleans up)
#   netlab.sh run DIR N -- CMD...  up, run CMD with LAB_DIR=DIR, down on any exit; CMD's status
#   netlab.sh fresh N -- CMD...    run in a new DIR under /tmp, removed when CMD passes and kept
#                                  (and named) when it fails
#   netlab.sh exec DIR I CMD...    run CMD in node I: its namespace, bus, host name "lab-n<I>",
#                                  HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR under DIR/n<I>
#   netlab.sh link DIR I up|down   take node I's link up or down
#   netlab.sh avahi DIR I start|stop
#
# Exit status 77 means this machine cannot host the lab at all (not root, no network
# namespaces, a tool missing); anything else non-zero is a real failure.
set -euo pipefail

die() { echo "netlab: $*" >&2; exit 1; }
cannot() { echo "netlab: cannot build a lab here: $*" >&2; exit 77; }

load() {  # DIR
  dir=$(cd "$1" 2>/dev/null && pwd) || die "no lab in $1"
  [ -f "$dir/lab.env" ] || die "no lab in $dir"
  # shellcheck disable=SC1091
  . "$dir/lab.env"
}

node_ns() { echo "${LAB_ID}-n$1"; }
bus_of() { echo "unix:path=$dir/n$1/bus"; }

wait_until() {  # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

avahi_running() {  # i
  DBUS_SYSTEM_BUS_ADDRESS=$(bus_of "$1") dbus-send --system --print-reply \
    --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null |
    grep -q 'int32 2'
}

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

start_avahi() {  # i
  local i=$1 n="$dir/n$1"
  alive "$n/avahi.pid" && return 0
  # "ip netns exec" gives the daemon its own mount namespace, so the tmpfs on /run (where it
  # keeps its pid file and socket) is private to it.
  ip netns exec "$(node_ns "$i")" env DBUS_SYSTEM_BUS_ADDRESS="$(bus_of "$i")" \
    sh -c 'mount -t tmpfs netlab-run /run && mkdir -p /run/avahi-daemon &&
           exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$0"' \
    "$n/avahi.conf" >>"$n/avahi.log" 2>&1 &
  echo $! >"$n/avahi.pid"
  if ! wait_until 30 avahi_running "$i"; then
    cat "$n/avahi.log" >&2
    die "avahi-daemon of node $i did not come up"
  fi
}

stop_pid() {  # pidfile
  [ -f "$1" ] || return 0
  local pid; pid=$(cat "$1")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait_until 10 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

write_node_files() {  # i
  local i=$1 n="$dir/n$1"
  mkdir -p "$n/home/.config" "$n/runtime"
  chmod 700 "$n/runtime"
  cat >"$n/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$(bus_of "$i")</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
  cat >"$n/avahi.conf" <<CONF
[server]
host-name=lab-n$i
use-ipv4=yes
use-ipv6=yes
allow-interfaces=veth$i
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
}

cmd_up() {  # DIR N
  local count=$2
  [[ $count =~ ^[1-9]$ ]] || die "node count must be 1 to 9"
  [ "$(id -u)" -eq 0 ] || cannot "not root"
  local tool
  for tool in ip dbus-daemon dbus-send avahi-daemon mount; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed"
  done
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
  [ ${#dir} -le 80 ] || die "lab directory path too long for a bus socket: $dir"
  LAB_ID="lv$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
  LAB_NODES=$count
  printf 'LAB_ID=%s\nLAB_NODES=%s\nLAB_HUB=%s\n' "$LAB_ID" "$count" "$LAB_ID-hub" >"$dir/lab.env"

  local hub="$LAB_ID-hub"
  ip netns add "$hub" 2>/dev/null || cannot "network namespaces are not available"
  ip -n "$hub" link add br0 type bridge mcast_snooping 0
  ip -n "$hub" link set br0 up

  local i ns
  for i in $(seq 1 "$count"); do
    ns=$(node_ns "$i")
    ip netns add "$ns"
    printf 'LAB_NS%s=%s\nLAB_BUS%s=%s\nLAB_IF%s=veth%s\nLAB_IPV4_%s=198.18.0.%s\nLAB_HOME%s=%s\n' \
      "$i" "$ns" "$i" "$(bus_of "$i")" "$i" "$i" "$i" "$i" "$i" "$dir/n$i/home" >>"$dir/lab.env"
    ip -n "$ns" link set lo up
    ip -n "$hub" link add "p$i" type veth peer name "veth$i" netns "$ns"
    ip -n "$hub" link set "p$i" master br0 up
    # No duplicate address detection: addresses are usable at once, and ours are unique.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 \
      net.ipv6.conf.default.accept_dad=0 "net.ipv6.conf.veth$i.accept_dad=0"
    ip -n "$ns" addr add "198.18.0.$i/24" dev "veth$i"
    ip -n "$ns" addr add "fd5a:1ab::$i/64" dev "veth$i" nodad
    ip -n "$ns" link set "veth$i" up

    write_node_files "$i"
    ip netns exec "$ns" dbus-daemon --config-file="$dir/n$i/bus.conf" --nofork --nopidfile \
      >"$dir/n$i/dbus.log" 2>&1 &
    echo $! >"$dir/n$i/dbus.pid"
    wait_until 10 test -S "$dir/n$i/bus" || die "the bus of node $i did not come up"
  done
  for i in $(seq 1 "$count"); do start_avahi "$i"; done
}

cmd_down() {  # DIR
  [ -f "$1/lab.env" ] || return 0
  load "$1"
  local i ns pids
  for i in $(seq 1 "$LAB_NODES"); do
    stop_pid "$dir/n$i/avahi.pid"
    stop_pid "$dir/n$i/dbus.pid"
  done
  for ns in $(for i in $(seq 1 "$LAB_NODES"); do node_ns "$i"; done) "$LAB_HUB"; do
    ip netns list 2>/dev/null | grep -qw "^$ns" || continue
    # Whatever a test started inside the lab ends with it.
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    if [ -n "$pids" ]; then
      kill $pids 2>/dev/null || true
      wait_until 5 sh -c "[ -z \"\$(ip netns pids $ns)\" ]" ||
        kill -9 $(ip netns pids "$ns") 2>/dev/null || true
    fi
    ip netns del "$ns" 2>/dev/null || true
  done
}

cmd_exec() {  # DIR I CMD...
  load "$1"
  local i=$2; shift 2
  [ -d "$dir/n$i" ] || die "no node $i"
  exec ip netns exec "$(node_ns "$i")" env DBUS_SYSTEM_BUS_ADDRESS="$(bus_of "$i")" \
    HOME="$dir/n$i/home" XDG_CONFIG_HOME="$dir/n$i/home/.config" \
    XDG_RUNTIME_DIR="$dir/n$i/runtime" \
    unshare --uts sh -c 'echo "$0" >/proc/sys/kernel/hostname && exec "$@"' "lab-n$i" "$@"
}

main() {
  [ $# -ge 2 ] || die "usage: netlab.sh up|down|serve|run|exec|link|avahi DIR ..."
  local command=$1; shift
  case $command in
    up) cmd_up "$@" ;;
    down) cmd_down "$@" ;;
    serve)
      # The traps name the directory as it is now; positional parameters differ when they run.
      trap "cmd_down $(printf '%q' "$1")" EXIT
      trap 'exit 143' TERM INT HUP
      cmd_up "$@"
      echo ready
      cat >/dev/null || true
      ;;
    run)
      local lab=$1 count=$2
      [ "${3:-}" = "--" ] || die "usage: netlab.sh run DIR N -- CMD..."
      shift 3
      trap "cmd_down $(printf '%q' "$lab")" EXIT
      trap 'exit 143' TERM INT HUP
      cmd_up "$lab" "$count"
      local status=0
      LAB_DIR=$dir "$@" || status=$?
      exit $status
      ;;
    fresh)
      local count=$1
      [ "${2:-}" = "--" ] || die "usage: netlab.sh fresh N -- CMD..."
      shift 2
      local lab status=0
      lab=$(mktemp -d /tmp/lvlab.XXXXXX)
      "$0" run "$lab" "$count" -- "$@" || status=$?
      [ $status -eq 0 ] && rm -rf "$lab"
      [ $status -ne 0 ] && [ $status -ne 77 ] && echo "$(basename "$1" .sh): lab kept in $lab" >&2
      exit $status
      ;;
    exec) cmd_exec "$@" ;;
    link)
      load "$1"
      ip -n "$(node_ns "$2")" link set "veth$2" "$3"
      ;;
    avahi)
      load "$1"
      case $3 in
        start) start_avahi "$2" ;;
        stop) stop_pid "$dir/n$2/avahi.pid" ;;
        *) die "avahi start|stop" ;;
      esac
      ;;
    *) die "unknown command $command" ;;
  esac
}

main "$@"
