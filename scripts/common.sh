# Shell functions the scripts in scripts/ and bench/ share; sourced, not run.
# SCRIPT, the first argument of each, names the caller in its messages.

# need_built SCRIPT FILE...: each FILE an executable that was built.
need_built() {
  local script=$1 file
  shift
  for file; do
    [[ -x $file ]] || { echo "$script: $file not built (cmake --build --preset release)" >&2; exit 1; }
  done
}

# need_command SCRIPT NAME: NAME is installed.
need_command() {
  command -v "$2" >/dev/null || { echo "$1: $2 not installed" >&2; exit 1; }
}

# fresh_sim_board: the programs run on the simulated board at power-on, a
# fresh board each run, no state file read or written.
fresh_sim_board() {
  unset VELA_SIM_VCD VELA_SIM_FAULT VELA_SIM_CHIP VELA_SIM_VIDEO
  export VELA_SIM_STATE=none
  export VELA_PORT=sim
}

# with_work_dir: a new temporary folder in $work; on exit the process in $pid
# (a server the caller starts in the background) is ended and the folder
# removed.
with_work_dir() {
  work=$(mktemp -d)
  pid=
  trap end_work EXIT
}
end_work() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
