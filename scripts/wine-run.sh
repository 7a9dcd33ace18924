#!/usr/bin/env bash
# Runs a Windows program under Wine, for ctest and test discovery.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# On a heavily loaded machine Wine now and then fails to start a program at
# all: it exits at once, not 0, having written nothing. Every test program
# writes something as soon as it runs (Google Test names its filter or its
# tests first), so a run that wrote nothing and failed never started, and
# only such a run is started again, at most twice more, saying so. A program
# that started is never run again, whatever its result. Its output is
# passed on as it comes. VELA_WINE names another Wine (default
# /usr/lib/wine/wine64).
wine=${VELA_WINE:-/usr/lib/wine/wine64}
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
status=0
for attempt in 1 2 3; do
  : >"$out"
  : >"$err"
  exec {toOut}> >(tee "$out")
  outTee=$!
  exec {toErr}> >(tee "$err" >&2)
  errTee=$!
  "$wine" "$@" >&"$toOut" 2>&"$toErr"
  status=$?
  exec {toOut}>&- {toErr}>&-
  wait "$outTee" "$errTee"  # so that both files are complete
  if ((status == 0)) || [[ -s $out || -s $err ]]; then
    break
  fi
  ((attempt < 3)) && echo "wine-run.sh: Wine did not start $1 (status $status, no output): starting it again" >&2
done
exit "$status"
