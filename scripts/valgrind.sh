#!/usr/bin/env bash
# Runs every test of the default build but the slow set (whole-RAM
# transfers, which take hours under valgrind) and the Python module's tests
# (the interpreter's own allocations at exit are not the toolkit's) under
# valgrind memcheck. Any invalid
# access or definite/indirect leak makes that test fail (exit code 97).
# Usage: scripts/valgrind.sh [extra ctest arguments]   (after the test workflow)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VELA_CI_JOBS:-$(nproc 2>/dev/null || echo 2)}  # CI gives each of its lanes a share
ctest --test-dir "${VELA_BUILD_DIR:-build/default}" -T memcheck -j"$jobs" --output-on-failure -LE '^(slow|python)$' \
  --overwrite MemoryCheckCommand=/usr/bin/valgrind \
  --overwrite MemoryCheckCommandOptions="--error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite,indirect --child-silent-after-fork=yes --track-origins=no" \
  "$@"
