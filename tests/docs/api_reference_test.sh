#!/bin/sh
# The API reference is checked against the library: every name kemtiffn.map
# exports is documented in docs/api.md, and every function docs/api.md
# documents is declared in include/kemtiffn.h.
# Usage: api_reference_test.sh SOURCE_DIR
set -eu
top=$1
api=$top/docs/api.md
header=$top/include/kemtiffn.h
failed=0
exported=$(sed -n '/global:/,/local:/p' "$top/kemtiffn.map" | sed 's/global://; s/local://' | tr ';' '\n' |
           tr -d ' \t' | grep -v '^$' | grep -v '^\*$')
for name in $exported; do
  if ! grep -q "[ *]$name(" "$api"; then
    echo "exported but not documented in docs/api.md: $name"
    failed=1
  fi
done
documented=$(sed -n 's/^- `[^`(]*[ *]\([A-Za-z0-9_]*\)(.*/\1/p' "$api")
for name in $documented; do
  if ! grep -q "KEMAPI $name(" "$header"; then
    echo "documented in docs/api.md but not declared in kemtiffn.h: $name"
    failed=1
  fi
done
[ -n "$documented" ] || { echo "docs/api.md documents no function"; failed=1; }
exit $failed
