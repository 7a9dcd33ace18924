#!/usr/bin/env bash
# Plays SVF files through OpenOCD and the remote-bitbang server (`vela serve
# remote-bitbang`) on the simulated board, and prints for each the TCK rate
# and the share of the wall time the server spent working (its CPU time; the
# goal is at most half). For the streamed file it judges the server's CPU
# time against OpenOCD's for the same play (goal: at most OpenOCD's), and
# shows the streamed TCK rate beside OpenOCD's dummy adapter on the same
# file, with no goal: OpenOCD's own remote_bitbang client is the ceiling of
# a play through any server.
#   bench/remote_bitbang.sh [BUILD_DIR] [SCANS]
# BUILD_DIR defaults to build/release (cmake --preset release && cmake --build
# --preset release); SCANS, the number of data scans per file, to 20000.
# Two files: 324-bit boundary-register writes with no TDO check (OpenOCD
# streams them), and 32-bit bypass scans each checked on TDO (OpenOCD waits
# for the answers of every scan).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
scans=${2:-20000}
vela=$build/vela
source scripts/common.sh
need_built remote_bitbang.sh "$vela"
need_command remote_bitbang.sh openocd
with_work_dir

header='TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n'
header+='SIR 8 TDI (fe);\nSDR 32 TDI (00000000) TDO (09506093) MASK (0fffffff);\n'

# Random patterns through the XC95108's boundary register under SAMPLE/PRELOAD
# (the pins stay the CPLD's own).
{
  printf "$header"'SIR 8 TDI (01);\n'
  od -An -v -tx1 -N $((41 * scans)) /dev/urandom | tr -d ' \n' | fold -w 82 | cut -c1-81 |
    sed 's/.*/SDR 324 TDI (&);/'
} >"$work/writes.svf"

# The same writes without the IDCODE check, which OpenOCD's dummy adapter
# (TDO always 0) would fail: played through the server and through the
# dummy adapter, for the streamed TCK rate side by side.
{
  printf 'TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\nSIR 8 TDI (01);\n'
  grep '^SDR 324' "$work/writes.svf"
} >"$work/streamed.svf"

# Random words through BYPASS, which captures 0 and delays them by one bit.
{
  printf "$header"'SIR 8 TDI (ff);\n'
  od -An -v -tu4 -N $((4 * scans)) /dev/urandom | tr -s ' ' '\n' | grep -v '^$' |
    awk '{ printf "SDR 32 TDI (%08x) TDO (%08x);\n", $1, ($1 * 2) % 4294967296 }'
} >"$work/checked.svf"

VELA_PORT=sim VELA_SIM_STATE=none VELA_SIM_CHIP=xc95108 "$vela" serve remote-bitbang --listen 127.0.0.1:0 \
  2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/server.log" && break
  sleep 0.05
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
[[ -n $port ]] || { echo "remote_bitbang.sh: the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
TIMEFORMAT='%R %U %S'

# play NAME SESSION: one OpenOCD run, the SESSION-th the server serves.
play() {
  local name=$1 session=$2 before after start wall ou os line
  before=$(cpu_ticks "$pid")
  start=$EPOCHREALTIME
  { time timeout 600 openocd -c "adapter driver remote_bitbang" -c "remote_bitbang host 127.0.0.1" \
      -c "remote_bitbang port $port" -c "transport select jtag" \
      -c "jtag newtap xc tap -irlen 8 -expected-id 0x09506093" \
      -c "gdb_port disabled" -c "tcl_port disabled" -c "telnet_port disabled" \
      -c init -c "svf -quiet $work/$name.svf" -c shutdown >"$work/$name.log" 2>&1; } 2>"$work/$name.time"
  grep -q 'svf file programmed successfully' "$work/$name.log" ||
    { echo "remote_bitbang.sh: the play of $name.svf failed:" >&2; cat "$work/$name.log" >&2; exit 1; }
  # The session's log line comes once the server has taken OpenOCD's last byte.
  for _ in $(seq 3000); do
    (($(grep -c 'ended (' "$work/server.log" || true) >= session)) && break
    sleep 0.01
  done
  after=$(cpu_ticks "$pid")
  # The play lasts until the server has carried out the last byte, which may
  # be a little after OpenOCD has sent it and exited.
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  echo "$wall" >"$work/$name.wall"
  read -r _ ou os <"$work/$name.time" || true
  echo "$((after - before)) ${ou:-} ${os:-}" >"$work/$name.cpu"
  line=$(grep 'ended (' "$work/server.log" | sed -n "${session}p" || true)
  if [[ -z $line || -z ${os:-} ]]; then
    echo "remote_bitbang.sh: no session line or no timing for $name.svf:" >&2
    cat "$work/server.log" "$work/$name.time" >&2
    exit 1
  fi
  awk -v name="$name" -v line="$line" -v wall="$wall" -v ticks=$((after - before)) -v hz="$hz" \
      -v ou="$ou" -v os="$os" 'BEGIN {
    split(line, f, "): ")
    split(f[2], n, " ")
    server = ticks / hz
    printf "%s.svf: %d command bytes, %d TCK cycles in %.2f s wall: %.0f TCK cycles/s\n", name, n[1], n[3], wall, n[3] / wall
    printf "  server CPU %.2f s = %.0f%% of the wall time (goal: at most 50%%); OpenOCD CPU %.2f s = %.0f%%\n",
           server, 100 * server / wall, ou + os, 100 * (ou + os) / wall
  }'
}

# The streamed file through OpenOCD's dummy adapter: its wall time, start-up
# included as in a play through the server.
dummy_wall() {
  local start
  start=$EPOCHREALTIME
  timeout 600 openocd -c "adapter driver dummy" -c "transport select jtag" -c "adapter speed 10000" \
    -c "jtag newtap xc tap -irlen 8" -c "gdb_port disabled" -c "tcl_port disabled" -c "telnet_port disabled" \
    -c init -c "svf -quiet $work/streamed.svf" -c shutdown >"$work/dummy.log" 2>&1
  grep -q 'svf file programmed successfully' "$work/dummy.log" ||
    { echo "remote_bitbang.sh: the dummy play failed:" >&2; cat "$work/dummy.log" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

echo "$scans scans per file, simulated XC95108, $(nproc) processors"
play writes 1
play checked 2
play streamed 3
line=$(grep 'ended (' "$work/server.log" | sed -n 3p)
served_wall=$(cat "$work/streamed.wall")
read -r ticks ou os <"$work/streamed.cpu"
dummy=$(dummy_wall)
awk -v line="$line" -v served="$served_wall" -v dummy="$dummy" -v ticks="$ticks" -v hz="$hz" -v ou="$ou" -v os="$os" 'BEGIN {
  split(line, f, "): ")
  split(f[2], n, " ")
  server = ticks / hz
  client = ou + os
  printf "streamed.svf: server CPU %.2f s, OpenOCD CPU %.2f s: the server %.2fx OpenOCD'"'"'s (goal: at most 1x): %s\n",
         server, client, (client > 0 ? server / client : 0), (server <= client ? "met" : "NOT met")
  printf "streamed.svf through OpenOCD'"'"'s dummy adapter: %d TCK cycles in %.2f s wall: %.0f TCK cycles/s\n", n[3], dummy, n[3] / dummy
  printf "remote-bitbang streamed TCK/s vs OpenOCD'"'"'s dummy adapter on the same file: %.2fx (no goal: OpenOCD'"'"'s own client is the ceiling)\n", dummy / served
}'
kill -TERM "$pid"
wait "$pid"
pid=
