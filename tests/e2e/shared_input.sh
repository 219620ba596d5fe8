#!/usr/bin/env bash
# Two real copies, each in its own lab node with its own X server, share one keyboard and
# mouse: xdotool plays the user at A, and an independent X client (xev on B's root window)
# records what B's server delivers.
#
#   shared_input.sh LUMIVANE_BINARY [LATENCY_BINARY [COUNT]]
#
# With the latency program (lumivane_input_latency, built under bench/) it measures instead of
# checking: the X server's own inject-to-delivery time and a loopback TCP round trip, then the
# one-way time from an event posted on A's server to its arrival on B's while A controls B, for
# COUNT (10000) events of each kind, and a 30-second 1000 Hz motion stream with the CPU time
# both copies spent on it. The numbers are reported, not asserted.
#
# Exit status 77 means the lab cannot be built here or a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: shared_input.sh LUMIVANE_BINARY [LATENCY_BINARY [COUNT]]}")
latency=${2:+$(realpath "$2")}
count=${3:-10000}

for tool in Xvfb xdotool xev xinput xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "shared_input: $tool is missing" >&2; exit 77; }
done

if [ -z "${LAB_DIR:-}" ]; then
  exec "$here/netlab.sh" fresh 2 -- "$0" "$binary" ${latency:+"$latency" "$count"}
fi

# shellcheck source=tests/e2e/copies.sh
. "$here/copies.sh"

width=1280
height=800

on() {  # node command... : runs an X client on the node's display
  local node=$1; shift
  DISPLAY="${node_display[$node]}" "$here/netlab.sh" exec "$LAB_DIR" "$node" "$@"
}

pointer_of() {  # node -> "x y"
  on "$1" xdotool getmouselocation | sed -E 's/x:([0-9-]+) y:([0-9-]+).*/\1 \2/'
}

# Polls until CONDITION (a shell command) holds, or fails after SECONDS with MESSAGE.
until_true() {  # seconds message condition...
  local deadline=$((SECONDS + $1)) message=$2; shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "$message"
    sleep 0.2
  done
}

recorded() { cat "$LAB_DIR/n2/xev.log" 2>/dev/null; }
recorded_since() { tail -n +"$((recorder_mark + 1))" "$LAB_DIR/n2/xev.log" 2>/dev/null; }
mark_recorder() { recorder_mark=$(recorded | wc -l); }
recorder_mark=0

server_up() { on "$1" xdpyinfo -display "$2" >/dev/null 2>&1; }

stage_displays() {
  local node number=20
  # Distinct display numbers, so that a client in one node can reach the other node's server
  # through its socket file (each node's abstract sockets are its own).
  for node in 1 2; do
    while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
      number=$((number + 1))
    done
    "$here/netlab.sh" exec "$LAB_DIR" "$node" Xvfb ":$number" -nolisten tcp \
      -screen 0 "${width}x${height}x24" >/dev/null 2>&1 &
    node_display[$node]=":$number"
    until_true 20 "node $node's X server did not start" server_up "$node" ":$number"
    number=$((number + 1))
  done
  # The independent recorder: everything B's server delivers to its root window. It prints
  # nothing until an event comes, so nudge the pointer until one does.
  on 2 stdbuf -oL xev -root >"$LAB_DIR/n2/xev.log" 2>&1 &
  until_true 10 "the recorder did not start" \
    sh -c "DISPLAY=${node_display[2]} xdotool mousemove_relative 1 0; grep -q MotionNotify '$LAB_DIR/n2/xev.log'"
}

# Pushes A's pointer right until A controls B.
cross() {
  mark
  on 1 xdotool mousemove $((width - 40)) $((height / 2))
  local deadline=$((SECONDS + 20))
  until since_mark 1 | grep -qF "Entering sender mode."; do
    [ $SECONDS -lt $deadline ] || fail "A never took control of B"
    on 1 xdotool mousemove_relative -- 10 0
    sleep 0.2
  done
  wait_for 10 2 "RECEIVER TAKE_CONTROL: warpPoint=("
}

stage_cross() {
  cross
  # B's pointer comes in at its left edge, at the height A's left at.
  until_true 10 "B's pointer is at $(pointer_of 2), not at its left edge" \
    sh -c "[ \"\$(DISPLAY=${node_display[2]} xdotool getmouselocation | cut -d' ' -f1,2)\" = 'x:10 y:$((height / 2))' ]"
}

stage_motion_click_drag_scroll() {
  mark_recorder
  local before after
  before=$(pointer_of 2)
  on 1 xdotool mousemove_relative -- 30 20
  until_true 10 "B's pointer did not move from $before" \
    sh -c "[ \"\$(DISPLAY=${node_display[2]} xdotool getmouselocation | cut -d' ' -f1,2)\" != 'x:${before% *} y:${before#* }' ]"
  after=$(pointer_of 2)
  [ "${after% *}" -ge $((${before% *} + 30)) ] && [ "${after#* }" -ge $((${before#* } + 20)) ] ||
    fail "B's pointer went from $before to $after for a motion of 30,20"

  on 1 xdotool click 1
  on 1 xdotool mousedown 1 sleep 0.1 mousemove_relative -- 25 0 sleep 0.1 mouseup 1
  on 1 xdotool click 5
  until_true 10 "B's server delivered no scroll" sh -c "tail -n +$((recorder_mark + 1)) '$LAB_DIR/n2/xev.log' | grep -q 'button 5'"
  local buttons
  buttons=$(recorded_since | awk '/^Button(Press|Release) event/ {t=$1} /button [0-9]+/ && t {match($0, /button [0-9]+/); print t, substr($0, RSTART + 7, RLENGTH - 7); t=""}' | tr '\n' ' ')
  [ "$buttons" = "ButtonPress 1 ButtonRelease 1 ButtonPress 1 ButtonRelease 1 ButtonPress 5 ButtonRelease 5 " ] ||
    fail "B's server delivered the buttons $buttons"
  # The drag moved with the button down.
  recorded_since | grep -q 'state 0x100' || fail "B saw no motion with the left button down"
}

stage_typing() {
  mark_recorder
  on 1 xdotool type --delay 30 "Hello, World!"
  local typed=
  local deadline=$((SECONDS + 20))
  while [ "$typed" != "Hello, World!" ]; do
    [ $SECONDS -lt $deadline ] || fail "B's server delivered \"$typed\", not \"Hello, World!\""
    sleep 0.3
    typed=$(recorded_since | awk '/^KeyPress event/ {k=1} /XLookupString gives 1 bytes/ && k {match($0, /"[^"]*"$/); printf "%s", substr($0, RSTART + 1, RLENGTH - 2); k=0} /^KeyRelease event/ {k=0}')
  done
}

stage_return() {
  mark
  local deadline=$((SECONDS + 20))
  until since_mark 1 | grep -qF "Received RELEASE_CONTROL"; do
    [ $SECONDS -lt $deadline ] || fail "moving back left never gave control back to A"
    on 1 xdotool mousemove_relative -- -100 0
    sleep 0.2
  done
  wait_for 5 2 "Virtual cursor went out of bounds (Left)"
  # A's cursor reappears at its right edge, at the height B's left at.
  local at
  at=$(pointer_of 1)
  [ "${at% *}" -ge $((width - 15)) ] || fail "A's cursor came back at $at, not at its right edge"
}

# The server's own record of B's posted keys and buttons.
nothing_pressed_on_b() {
  local state
  state=$(on 2 xinput query-state "Virtual core XTEST pointer" &&
    on 2 xinput query-state "Virtual core XTEST keyboard") || fail "cannot read B's input state"
  ! grep -q '=down' <<<"$state"
}

stage_kill_mid_drag() {
  sleep 1.1  # a new crossing waits a second after the last switch
  cross
  mark_recorder
  on 1 xdotool keydown shift mousedown 1 mousemove_relative -- 20 0
  until_true 10 "B never saw the button go down" sh -c "tail -n +$((recorder_mark + 1)) '$LAB_DIR/n2/xev.log' | grep -q 'ButtonPress event'"
  ! nothing_pressed_on_b || fail "B's server shows nothing pressed mid-drag"
  kill -9 "$(cat "$LAB_DIR/n1/lumivane.pid")"
  on 1 xdotool keyup shift mouseup 1
  # The watchdog lets go within its limit and the next check.
  until_true 15 "something stayed pressed on B after A died" nothing_pressed_on_b
  mark
  start_copy 1
  wait_for_all 60 "is READY."
}

stage_recall_hotkey() {
  sleep 1.1
  cross
  mark
  on 2 xdotool key ctrl+alt+k
  wait_for 10 2 "Recall hotkey ("
  wait_for 10 1 "PANIC_RESET from"
}

cpu_ticks() {  # node: user and system time of its copy, in clock ticks
  awk '{print $14 + $15}' "/proc/$(cat "$LAB_DIR/n$1/lumivane.pid")/stat"
}

# Before any session: B's server alone, and the loopback.
stage_latency_baseline() {
  on 2 "$latency" server "${node_display[2]}" "$count" || fail "the X server baseline failed"
  "$latency" tcp "$count"
}

stage_latency_one_way() {
  on 1 "$latency" pair "${node_display[1]}" "${node_display[2]}" "$count" ||
    fail "events went missing between A and B"
}

stage_motion_stream() {
  local a b hz
  hz=$(getconf CLK_TCK)
  a=$(cpu_ticks 1)
  b=$(cpu_ticks 2)
  on 1 "$latency" stream "${node_display[1]}" "${node_display[2]}" 30 ||
    fail "motion went missing in the stream"
  echo "CPU time over the stream: A $(( ($(cpu_ticks 1) - a) * 1000 / hz )) ms," \
    "B $(( ($(cpu_ticks 2) - b) * 1000 / hz )) ms"
}

if [ -n "$latency" ]; then
  stages=(stage_displays stage_connect stage_trust stage_latency_baseline stage_cross
          stage_latency_one_way stage_motion_stream)
else
  stages=(stage_displays stage_connect stage_trust stage_cross stage_motion_click_drag_scroll
          stage_typing stage_return stage_kill_mid_drag stage_recall_hotkey)
fi
for stage in "${stages[@]}"; do
  echo "shared_input: $stage"
  "$stage"
done
echo "shared_input: ${#stages[@]} stages passed"
