#!/usr/bin/env bash
# Bans the unbounded C string functions from our sources.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=(core data launch util tools tests bench hashes crypto splash download fuzz)
existing=()
for d in "${dirs[@]}"; do [ -d "$d" ] && existing+=("$d"); done
if hits=$(grep -rnE '\b(strcpy|strcat|sprintf|vsprintf|gets)[[:space:]]*\(' \
            --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' "${existing[@]}"); then
  echo "Banned functions (use bounded forms such as snprintf or std::string):"
  echo "$hits"
  exit 1
fi
echo "check-sources: no banned functions"
