#!/usr/bin/env bash
# Builds GoogleTest from Debian's sources (/usr/src/googletest) with the
# MinGW-w64 toolchain and installs it into build/googletest-windows/install
# (or DIR/install). Does nothing when that install came from the same sources
# and the same toolchain file, so repeated runs cost no build.
#
#   scripts/windows-googletest.sh [DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=/usr/src/googletest
out=${1:-$root/build/googletest-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
stamp=$out/install/stamp

if [[ ! -f $src/CMakeLists.txt ]]; then
  echo "windows-googletest.sh: $src is missing; install googletest (apt-get install googletest)" >&2
  exit 1
fi
key="googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)"
key+=" toolchain $(sha256sum "$toolchain" | cut -d' ' -f1)"
if [[ -f $stamp && "$(cat "$stamp")" == "$key" ]]; then
  exit 0
fi

rm -rf "$out"
cmake -S "$src" -B "$out/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$out/install" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
cmake --build "$out/build"
cmake --install "$out/build" >/dev/null
echo "$key" >"$stamp"
