#!/usr/bin/env bash
# vela.exe serve remote-bitbang under Wine on the simulated board, with the
# Linux OpenOCD as its client: OpenOCD must find the XC95108's IDCODE
# (0x09506093), and a scan through BYPASS must come back one bit late.
#   scripts/wine-remote-bitbang.sh [BUILD_DIR]   (default build/windows)
# Runs in the WINEPREFIX the caller set (and its Wine server, if one runs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
exe=$build/vela.exe
wine=${WINE:-/usr/lib/wine/wine64}
[[ -f $exe ]] || { echo "wine-remote-bitbang.sh: $exe not built" >&2; exit 1; }
source scripts/common.sh
need_command wine-remote-bitbang.sh openocd
with_work_dir

VELA_PORT=sim VELA_SIM_STATE= VELA_SIM_CHIP=xc95108 WINEDEBUG=-all "$wine" "$exe" serve remote-bitbang \
  --listen 127.0.0.1:0 2>"$work/server.log" &
pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
  [[ -n $port ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "wine-remote-bitbang.sh: the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

status=0
timeout 120 openocd -c "adapter driver remote_bitbang" -c "remote_bitbang host 127.0.0.1" \
  -c "remote_bitbang port $port" -c "transport select jtag" \
  -c "jtag newtap xc tap -irlen 8 -expected-id 0x09506093" \
  -c "gdb_port disabled" -c "tcl_port disabled" -c "telnet_port disabled" -c init \
  -c "irscan xc.tap 0xff" -c "puts \"bypass: [drscan xc.tap 8 0x55]\"" -c shutdown >"$work/openocd.log" 2>&1 || status=$?
for _ in $(seq 300); do
  grep -q 'ended (' "$work/server.log" && break
  sleep 0.1
done
cat "$work/openocd.log" "$work/server.log"
if [[ $status -ne 0 ]] || ! grep -q 'tap/device found: 0x09506093' "$work/openocd.log" ||
  ! grep -q '^bypass: aa$' "$work/openocd.log"; then
  echo "wine-remote-bitbang.sh: OpenOCD did not find the CPLD through vela.exe (status $status)" >&2
  exit 1
fi
echo "wine-remote-bitbang.sh: OpenOCD found 0x09506093 and the bypass bit through vela.exe under Wine"
