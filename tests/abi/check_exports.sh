#!/bin/sh
# Compares the dynamic symbols that a library defines with the names of its
# version script, and checks the SONAME (libkemtiffn.so.1 unless a third
# argument names another). Prints the differences and fails on any.
set -eu
lib=$1
map=$2
expected_soname=${3:-libkemtiffn.so.1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sed 's/@.*//' |
  grep -v '^KEMTIFFN_1$' | sort -u > "$tmp/exported"
sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' |
  tr ';' '\n' | tr -d ' \t' | grep -v '^$' | sort -u > "$tmp/listed"
status=0
if ! diff -u "$tmp/listed" "$tmp/exported"; then
  echo "exported names differ from the version script (- listed only, + exported only)"
  status=1
fi
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
if [ "$soname" != "$expected_soname" ]; then
  echo "SONAME is '$soname', expected $expected_soname"
  status=1
fi
[ $status -eq 0 ] && echo "exports match: $(wc -l < "$tmp/exported") names"
exit $status
