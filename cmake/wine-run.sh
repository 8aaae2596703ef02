#!/bin/sh
# Runs a program of the Windows build under Wine: the CTest emulator of
# cmake/KemtiffnWine.cmake, as `wine-run.sh WINE PROGRAM ARGS...`.
#
# Under load Wine now and then fails to start a process at all ("ShellExecuteEx
# failed"), before any of the program has run; such a start is tried again,
# up to twice. The program's own output and exit status are passed on as they
# came.
wine=$1
shift
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q "ShellExecuteEx failed" "$out" "$err"; then
    break
  fi
done
cat "$out"
cat "$err" >&2
exit "$status"
