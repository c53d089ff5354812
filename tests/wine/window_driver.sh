# loaderQelt5.exe under Wine, driven as an operator drives it, by the keyboard only, and heard
# through its log mirror (QELT5_LOG=1) on standard error, with a qelt5-bootsim as its instrument.
# Sourced after window_env.sh by scripts that define fail and keep their files in $scratch; each
# wait gives up after 30 s, or as soon as the program has ended.
main_title="Loader QELT5 for ZQT6610/ZQT6611 version 1.07"
popup_title="Loader QELT5"
program_pid=
program_err=
simulator_pid=

# start_simulator LINUX_BIN ARGS...: qelt5-bootsim with ARGS, reached through the link $scratch/sim
# (which it removes as it ends), its output in $scratch/sim.out.
start_simulator() {
  local bin=$1
  shift
  "$bin/qelt5-bootsim" --connect-timeout 120 --link "$scratch/sim" --report "$scratch/sim.json" "$@" \
    >"$scratch/sim.out" 2>&1 &
  simulator_pid=$!
  until_true "made the simulator's link" test -L "$scratch/sim"
}

# simulator_ended STATUS: the simulator's exit status (0 a correct update, 3 its fault played).
simulator_ended() {
  local status=0
  wait "$simulator_pid" || status=$?
  simulator_pid=
  [ "$status" -eq "$1" ] || fail "the simulator exited with $status, expected $1"
}

# end_driver COM: the program and the simulator ended, COM<COM> unmapped, Wine ended.
end_driver() {
  stop_program
  [ -z "$simulator_pid" ] || kill "$simulator_pid" 2>/dev/null || true
  unmap_com "$1"
  end_wine
}

# show_outputs: what the program and the simulator said, for a failure's message.
show_outputs() {
  local out
  for out in "$program_err" "$scratch/sim.out"; do
    [ -f "$out" ] && sed "s|^|  $(basename "$out"): |" "$out" >&2
  done
  return 0
}

# start_program EXE ERR [ARGS...]: EXE with its log mirror, standard error to ERR; the working
# directory and the rest of the environment are the caller's.
start_program() {
  local exe=$1
  program_err=$2
  shift 2
  QELT5_LOG=1 wine "$exe" "$@" </dev/null >/dev/null 2>"$program_err" &
  program_pid=$!
}

stop_program() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  program_pid=
}

# until_true WHAT COMMAND...: COMMAND again every 0.1 s until it succeeds.
until_true() {
  local what=$1 tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "never $what"
    if [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; then
      "$@" || fail "the program ended first: never $what"
      return 0
    fi
    sleep 0.1
  done
}

shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# new_shown TITLE KNOWN...: prints the first shown window titled TITLE that is none of KNOWN.
new_shown() {
  local title=$1 id known
  shift
  for id in $(shown "$title"); do
    for known in "$@"; do [ "$id" != "$known" ] || continue 2; done
    echo "$id"
    return 0
  done
  return 1
}

# window TITLE [KNOWN...]: the id of a window titled exactly TITLE, once one is shown that is none
# of the KNOWN ids. Popups share a title and X orders ids only per connection, so "the popup that
# came up" is the one that was not there before.
window() {
  local id
  until_true "a window \"$1\"" new_shown "$@" >/dev/null
  id=$(new_shown "$@") || fail "the window \"$1\" went at once"
  echo "$id"
}

is_gone() { ! shown "$1" | grep -qx "$2"; }

# gone TITLE ID: waits until that window is no longer shown.
gone() { until_true "closed the window \"$1\"" is_gone "$@"; }

# press WINDOW KEYS...: the keys, as typed, into that window (Wine ignores key --window).
press() {
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
  shift
  xdotool key --delay 30 "$@"
}

holds() { [ "$(grep -cF -- "$1" "$program_err")" -ge "$2" ]; }

# said TEXT [COUNT]: waits until COUNT (1) lines of the mirror hold TEXT.
said() { until_true "said \"$1\"" holds "$1" "${2:-1}"; }

# choose_language MAIN FROM TO: with the focus on Start, as the program leaves it when idle, Tab
# reaches the language group at the checked one (FROM); each arrow moves along and chooses.
choose_language() {
  local keys=(Tab Tab Tab Tab) step
  for ((step = $2; step < $3; step++)); do keys+=(Down); done
  press "$1" "${keys[@]}"
}

has_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

# ended: sets program_status once the program has ended (not in a subshell: only this shell can
# wait for it).
ended() {
  until_true "ended" has_ended
  program_status=0
  wait "$program_pid" || program_status=$?
  program_pid=
}
