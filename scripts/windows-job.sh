#!/usr/bin/env bash
# The Windows job: the MinGW-w64 cross build, its tests under Wine, and
# vela.exe serve remote-bitbang under Wine with the Linux OpenOCD as its
# client. Needs g++-mingw-w64-x86-64-posix, wine64, googletest and openocd.
#   scripts/windows-job.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/windows-googletest.sh
# A prefix of its own, and one Wine server for the whole run: started
# before the tests (and the prefix made by one program run), every test
# program connects to it at once instead of starting a server of its own.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
"$wineserver" -p
trap '"$wineserver" -k || true; rm -rf "$WINEPREFIX"' EXIT
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
# The windows workflow's steps, the tests capped to CI's share of the cores.
cmake --preset windows
cmake --build --preset windows
ctest --preset windows ${VELA_CI_JOBS:+-j "$VELA_CI_JOBS"}
# The server built for Windows, with the Linux OpenOCD as its client.
scripts/wine-remote-bitbang.sh build/windows
"$wineserver" -k
"$wineserver" -w
trap - EXIT
rm -rf "$WINEPREFIX"
echo "Windows job: $((SECONDS - start)) s"
