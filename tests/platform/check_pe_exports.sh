#!/usr/bin/env bash
# The Windows plug-in exports exactly mexFunction, and imports nothing but
# the host's mx/mex/ut calls from libmx.dll, libmex.dll and libut.dll and
# Windows' own DLLs (KERNEL32, the C runtime msvcrt or ucrtbase,
# api-ms-win-*).
# Usage: check_pe_exports.sh OBJDUMP PLUGIN
set -euo pipefail
objdump=$1
plugin=$2
table=$("$objdump" -p "$plugin")

# Names in the "[Ordinal/Name Pointer] Table" of the export directory.
exports=$(printf '%s\n' "$table" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[ *[0-9]+\]/ {print $NF; next} on {on = 0}')
if [ "$exports" != "mexFunction" ]; then
  echo "exports differ from mexFunction alone:"
  printf '%s\n' "${exports:-(none)}"
  exit 1
fi

# "DLL Name: X" opens the list of what is imported from X.
imports=$(printf '%s\n' "$table" |
  awk '/^\tDLL Name: / {dll = $3; print "dll", dll; next}
       dll != "" && /^\t[0-9a-f]+\t +[0-9]+  / {print "sym", dll, $3; next}
       /^ *$/ {next}
       !/^\tvma:/ {dll = ""}')
[ -n "$imports" ] || { echo "no import table found"; exit 1; }

status=0
while read -r kind dll symbol; do
  lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
  case "$kind:$lower" in
    dll:libmx.dll | dll:libmex.dll | dll:libut.dll | dll:kernel32.dll | dll:msvcrt.dll | dll:ucrtbase.dll | dll:api-ms-win-*.dll) ;;
    dll:*) echo "imports from $dll"; status=1 ;;
    sym:libmx.dll)
      [[ $symbol =~ ^mx[A-Z][A-Za-z0-9_]*$ ]] || { echo "imports $symbol from $dll"; status=1; } ;;
    sym:libmex.dll)
      [[ $symbol =~ ^mex[A-Z][A-Za-z0-9_]*$ ]] || { echo "imports $symbol from $dll"; status=1; } ;;
    sym:libut.dll)
      [[ $symbol =~ ^ut[A-Z][A-Za-z0-9_]*$ ]] || { echo "imports $symbol from $dll"; status=1; } ;;
  esac
done <<< "$imports"

for needed in libmx.dll libmex.dll; do
  printf '%s\n' "$imports" | grep -qix "dll $needed" || { echo "does not import $needed"; status=1; }
done
[ $status -eq 0 ] && echo "exports: mexFunction only; imports: host calls and Windows DLLs"
exit $status
