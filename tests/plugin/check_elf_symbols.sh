#!/usr/bin/env bash
# The plug-in exports exactly mexFunction, under the symbol version MEX, and
# needs nothing but the host's mx/mex/ut calls and the C and C++ runtimes.
set -euo pipefail
readelf=$1
plugin=$2
symbols=$("$readelf" --dyn-syms --wide "$plugin" | awk 'NR > 3 && $8 != "" {print $5, $7, $8}')

defined=$(printf '%s\n' "$symbols" | awk '$2 != "UND" && $1 != "LOCAL" {print $3}' | sort)
expected=$(printf '%s\n' 'MEX' 'mexFunction@@MEX' | sort)
if [ "$defined" != "$expected" ]; then
  echo "exported symbols differ from mexFunction@@MEX:"
  printf '%s\n' "$defined"
  exit 1
fi

# Undefined symbols: the host's calls, or versioned C/C++ runtime symbols.
strays=$(printf '%s\n' "$symbols" | awk '$2 == "UND" {print $3}' |
  grep -v -E '^(mx|mex|ut)[A-Za-z_0-9]+$' |
  grep -v -E '@(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+( \([0-9]+\))?$' |
  grep -v -E '^(_ITM_|__gmon_start__|__cxa_finalize)' || true)
if [ -n "$strays" ]; then
  echo "undefined symbols beyond the host calls and the runtimes:"
  printf '%s\n' "$strays"
  exit 1
fi
echo "exports: mexFunction@@MEX only; imports: host calls and runtimes"
