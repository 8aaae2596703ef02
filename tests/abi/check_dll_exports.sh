#!/bin/sh
# Compares the names in a DLL's export table with the names of the linker
# version script, checks that the names that hosts of the original DLL
# import by number keep their numbers, and that the DLL imports nothing but
# the system's own DLLs (its C and C++ runtimes are linked in).
#   check_dll_exports.sh <objdump> <dll> <map>
set -eu
objdump=$1
dll=$2
map=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" > "$tmp/headers"
# "[Ordinal/Name Pointer] Table" lines: "[ index] name", index = ordinal - base.
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' "$tmp/headers")
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/headers" |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
  awk -v base="$base" '{print $2, $1 + base}' | sort > "$tmp/table"
cut -d' ' -f1 "$tmp/table" > "$tmp/exported"
sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' |
  tr ';' '\n' | tr -d ' \t' | grep -v '^$' | sort -u > "$tmp/listed"
status=0
if ! diff -u "$tmp/listed" "$tmp/exported"; then
  echo "exported names differ from the version script (- listed only, + exported only)"
  status=1
fi
for pair in KemtTagNew:2 KemtListIndex:24 KemIFEnvNew:25 KemTiffPageGetData:56 \
            KemIFDocPageMove:60 GetFormatNameProcEx:79; do
  name=${pair%:*}
  if ! grep -qx "$name ${pair#*:}" "$tmp/table"; then
    echo "$name is not export number ${pair#*:}: $(grep "^$name " "$tmp/table" || echo missing)"
    status=1
  fi
done
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$tmp/headers" | tr 'A-Z' 'a-z' | sort -u)
for imported in $imports; do
  case $imported in
    kernel32.dll|msvcrt.dll|version.dll|user32.dll|advapi32.dll|wininet.dll|api-ms-win-*) ;;
    *) echo "imports $imported, which is not part of Windows"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "exports match: $(wc -l < "$tmp/exported") names; imports: $(echo $imports)"
exit $status
