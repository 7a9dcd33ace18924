#!/usr/bin/env bash
# Checks the toolkit as a user gets it: a build without the test packages, the installed tree,
# programs outside the tree built against it with CMake and with pkg-config, and the Debian
# package. Everything happens in one temporary folder, removed at the end.
# Usage: scripts/check-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "check-install: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
# The simulated board starts fresh unless a check names a state file, and the folder of its default
# state file is in the scratch folder: nothing here touches the user's own.
export VELA_SIM_STATE=none XDG_STATE_HOME=$work/user-state

fail() {
  echo "check-install: $*" >&2
  exit 1
}
# Every program run on the simulated board is bounded: a hang is a failure.
run() { timeout 60 "$@"; }

# The targets of a build tree that only the tests, benchmarks and fuzzers make (and CTest's `test`
# when the second argument says so).
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\([^ :]*\):.*/\1/p' |
    { grep -E "^((unit|integration|e2e)_.*|.*_(bench|fuzz)|vela_testcommon|gtest.*|gmock.*|benchmark.*${2:+|test})$" || true; } |
    xargs
}

echo "== build without GoogleTest and Google Benchmark =="
no_packages=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
# Optimised as the release preset builds it, link-time optimisation included.
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
  -DVELA_WERROR=ON -DBUILD_TESTING=OFF "${no_packages[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
# With the switches off nothing even looks for the packages, so CMake reports their disabling unused.
for package in GTest benchmark; do
  grep -q "^ *CMAKE_DISABLE_FIND_PACKAGE_$package\$" "$work/configure.log" ||
    { cat "$work/configure.log"; fail "$package is looked for with BUILD_TESTING=OFF"; }
done
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
[ -f "$work/build/libvela.a" ] && [ -x "$work/build/saa7113" ] || fail "the library or saa7113 was not built"
extra=$(test_targets "$work/build" and-ctest)
[ -z "$extra" ] || fail "test or benchmark targets with BUILD_TESTING=OFF: $extra"
# A plain configure with neither package (tests on by default) must work too, and make no test
# target but CTest's own.
cmake -S . -B "$work/plain" -G Ninja "${no_packages[@]}" >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log"; fail "plain configure without the test packages failed"; }
extra=$(test_targets "$work/plain")
[ -z "$extra" ] || fail "test or benchmark targets without the packages: $extra"
# Given no build type, a build is optimised.
grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$work/plain/CMakeCache.txt" ||
  fail "a configure without a build type gives: $(grep '^CMAKE_BUILD_TYPE:' "$work/plain/CMakeCache.txt")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"
# The library's folder: the multiarch one, as Debian's own packages have it.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
[ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "the library goes to '$libdir'"
doc=share/doc/vela-board

echo "== install =="
cmake --install "$work/build" --prefix "$work/installed" >/dev/null
# Moved after installing: nothing in the tree may depend on the prefix it was installed to.
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
for f in bin/saa7113 bin/vela "$libdir/libvela.a" include/vela/ports/I2CPort.h include/vela/board/XC95Port.h \
  "$libdir/cmake/VelaBoard/VelaBoardConfig.cmake" "$libdir/cmake/VelaBoard/VelaBoardConfigVersion.cmake" \
  "$libdir/pkgconfig/vela.pc" "$doc/copyright"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The manual pages, the README and the changelog compressed, each the source's bytes.
check_compressed() {
  local installed=$prefix/$2/$(basename "$1").gz
  [ -e "$installed" ] || fail "not installed: $installed"
  gzip -dc "$installed" | cmp -s - "$1" || fail "$installed is not $1 compressed"
}
for page in man/*.1; do check_compressed "$page" share/man/man1; done
check_compressed README.md "$doc"
# The changelog's newest entry is this version's.
gzip -dc "$prefix/$doc/changelog.gz" | head -1 | grep -q "^vela-board ($version) " ||
  fail "the changelog starts: $(gzip -dc "$prefix/$doc/changelog.gz" | head -1)"
[ ! -e "$prefix/include/vela/tool" ] || fail "the register tool's own headers were installed"
[ -z "$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name vela)" ] ||
  fail "the include folder holds more than vela/: $(ls "$prefix/include")"
# Each public header compiles on its own with nothing but the installed include folder, named as a
# program names it (<vela/board/XC95Port.h>).
(cd "$prefix/include" && find vela -name '*.h') | sort >"$work/headers"
[ -s "$work/headers" ] || fail "no headers installed"
xargs -P4 -I{} sh -c 'printf "#include <%s>\n" "$1" |
  ${CXX:-c++} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$2" -x c++ - ||
  { echo "check-install: installed header does not compile alone: $1" >&2; exit 255; }' \
  sh {} "$prefix/include" <"$work/headers"

# The consumer identifies the CPLD of the simulated board: both chips, so the answer is the board's.
check_identify() {
  local program=$1 out
  out=$(VELA_PORT=sim run "$program") || fail "$program failed on the simulated board"
  [ "$out" = "95108PC" ] || fail "$program on the simulated XC95108 printed '$out'"
  out=$(VELA_PORT=sim VELA_SIM_CHIP=xc9572 run "$program") || fail "$program failed on the simulated XC9572"
  [ "$out" = "9572PC8" ] || fail "$program on the simulated XC9572 printed '$out'"
}

# The Python module, imported by Debian's interpreter from a clean environment (nothing but the
# folder it was installed to; no bytecode written into the tree, which the package must equal),
# writes RAM that the vela program then reads through the same state file.
pysite=lib/python3/dist-packages
check_python() {
  local site=$1 bin=$2 state=$work/python.state out
  rm -f "$state"
  out=$(env -i PATH=/usr/bin:/bin PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 VELA_PORT=sim VELA_SIM_STATE="$state" HOME="$work" \
    timeout 60 /usr/bin/python3 -s -P -c '
import vela
with vela.Board() as board:
    board.ram.write(0x123, b"python")
    print(board.identify())
print(vela.__file__)') || fail "the Python module in $site does not import or run"
  [ "$out" = "XC95108 (IDCODE 0x09506093)"$'\n'"$site/vela/__init__.py" ] || fail "the Python module printed '$out'"
  out=$(VELA_PORT=sim VELA_SIM_STATE="$state" run "$bin/vela" ram save - --format bin --from 123 --to 129) ||
    fail "vela ram save after the Python module failed"
  [ "$out" = "python" ] || fail "vela read '$out' where the Python module wrote 'python'"
}
echo "== Python module, installed =="
for f in "$pysite/vela/__init__.py" "$pysite/vela/__init__.pyi" "$pysite/vela/py.typed"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
compgen -G "$prefix/$pysite/vela/_vela.cpython-*.so" >/dev/null || fail "not installed: $pysite/vela/_vela.*.so"
check_python "$prefix/$pysite" "$prefix/bin"

echo "== consumer with find_package(VelaBoard) =="
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DVELA_EXPECTED_VERSION="$version" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
grep -qx "VelaBoard_DIR:PATH=$prefix/$libdir/cmake/VelaBoard" "$work/consumer/CMakeCache.txt" ||
  fail "the consumer found another VelaBoard package: $(grep VelaBoard_DIR "$work/consumer/CMakeCache.txt")"
cmake --build "$work/consumer" >/dev/null
check_identify "$work/consumer/identify"

echo "== consumer with pkg-config =="
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig  # this tree's vela.pc and no other
[ "$(pkg-config --modversion vela)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion vela)"
# With another compiler than the library's where there is one: the archive must hold machine code.
other_cxx=$(command -v clang++ || echo "${CXX:-c++}")
# shellcheck disable=SC2046  # the flags are meant to split
"$other_cxx" -std=c++17 -Wall -Wextra -Werror tests/consumer/identify.cpp $(pkg-config --cflags --libs vela) \
  -o "$work/identify-pc"
unset PKG_CONFIG_LIBDIR
check_identify "$work/identify-pc"

echo "== consumer adding the source tree with add_subdirectory =="
# GoogleTest is there: only the toolkit's own gate keeps its tests out.
cmake -S tests/consumer -B "$work/subproject" -G Ninja -DVELA_SOURCE_DIR="$src" \
  >"$work/subproject.log" 2>&1 || { cat "$work/subproject.log"; fail "the subproject consumer does not configure"; }
extra=$(test_targets "$work/subproject")
[ -z "$extra" ] || fail "the subproject brings test or benchmark targets: $extra"
[ ! -e "$work/subproject/CPackConfig.cmake" ] || fail "the subproject set up the consumer's package"
grep -qx "CMAKE_BUILD_TYPE:STRING=" "$work/subproject/CMakeCache.txt" ||
  fail "the subproject chose the consumer's build type: $(grep '^CMAKE_BUILD_TYPE:' "$work/subproject/CMakeCache.txt")"
cmake --build "$work/subproject" --target identify >/dev/null
check_identify "$work/subproject/identify"

echo "== Debian package =="
(cd "$work/build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/deb/vela-board_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package $(basename "$deb"); made: $(ls "$work/deb")"
for field in Package:vela-board "Version:$version"; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "package field ${field%%:*}: $(dpkg-deb -f "$deb" "${field%%:*}")"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"
dpkg-deb -f "$deb" Description | grep -q MIT || fail "the package description names no licence"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "dependencies not computed: '$depends'"
[[ $depends == *"python3 (>= 3."* ]] || fail "the package carries the Python module without depending on python3: '$depends'"
# libftdi1 is a dependency exactly when the programs were built with it (the FTDI backend is optional).
# The headers are read whole first: grep -q ending the pipe early would kill objdump with SIGPIPE,
# which pipefail takes for no match.
needed=$(objdump -p "$work/build/vela" | sed -n 's/^ *NEEDED *//p')
if grep -q '^libftdi1' <<<"$needed"; then
  [[ $depends == *libftdi1* ]] || fail "vela links libftdi1 but the package does not depend on it: '$depends'"
else
  [[ $depends != *libftdi1* ]] || fail "the package depends on libftdi1, which vela does not link: '$depends'"
fi
dpkg-deb --contents "$deb" | awk '{print $NF}' >"$work/deb-listing"
for f in bin/saa7113 bin/vela include/vela/ports/I2CPort.h "$libdir/libvela.a" "$libdir/cmake/VelaBoard/VelaBoardConfig.cmake" \
  share/man/man1/saa7113.1.gz share/man/man1/vela.1.gz "$doc/README.md.gz" "$doc/changelog.gz" "$doc/copyright"; do
  grep -qx "./usr/$f" "$work/deb-listing" || fail "not in the package: /usr/$f"
done
# The package holds exactly what the install gives, under /usr.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | sort >"$work/deb-files"
(cd "$prefix" && find . ! -type d -printf '%P\n') | sort >"$work/installed-files"
diff -u "$work/installed-files" "$work/deb-files" || fail "the package and the install differ"
apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "the package cannot be installed"; }
# Debian's own checks of a package: no error. (As root lintian says that it should not run as root.)
command -v lintian >/dev/null || fail "lintian is not installed"
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian finds errors in the package"; }

echo "== packaged programs on the simulated board =="
dpkg-deb -x "$deb" "$work/root"
export VELA_PORT=sim VELA_SIM_STATE=$work/sim.state
status=0
run "$work/root/usr/bin/saa7113" w 0a 80 || status=$?
[ $status -eq 1 ] || fail "saa7113 w 0a 80 exited with $status"
status=0
out=$(run "$work/root/usr/bin/saa7113" r 0a 0) || status=$?
[ $status -eq 1 ] && [ "$out" = "Read byte = 80" ] || fail "saa7113 r 0a 0 exited with $status and printed '$out'"
# vela reads the register saa7113 wrote, through the same state file.
out=$(run "$work/root/usr/bin/vela" decoder get 0x0a) || fail "vela decoder get 0x0a failed"
[ "$out" = "0x80" ] || fail "vela decoder get 0x0a printed '$out'"
out=$(run "$work/root/usr/bin/vela" identify) || fail "vela identify failed"
[ "$out" = "XC95108 (IDCODE 0x09506093)" ] || fail "vela identify printed '$out'"
# Without VELA_SIM_STATE the board keeps its registers from run to run in the user's state folder.
unset VELA_SIM_STATE
run "$work/root/usr/bin/vela" decoder set 0x0a 0x80 || fail "vela decoder set 0x0a 0x80 failed"
out=$(run "$work/root/usr/bin/vela" decoder get 0x0a) || fail "vela decoder get 0x0a failed"
[ "$out" = "0x80" ] || fail "vela decoder get 0x0a after a set in another run printed '$out'"
[ -s "$XDG_STATE_HOME/vela/sim.state" ] || fail "no state file in $XDG_STATE_HOME/vela"
check_python "$work/root/usr/$pysite" "$work/root/usr/bin"
echo "check-install: all checks passed (VelaBoard $version)"
