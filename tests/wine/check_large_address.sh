#!/usr/bin/env bash
# check_large_address.sh OBJDUMP FILE... - each 32-bit program is marked
# large-address-aware, so that it may use up to 4 GiB of address space.
set -euo pipefail
objdump=$1
shift
for file in "$@"; do
  [ -f "$file" ] || { echo "no program at $file" >&2; exit 1; }
  headers=$("$objdump" -p "$file")
  if ! grep -q 'large address aware' <<<"$headers"; then
    echo "$file is not large-address-aware" >&2
    exit 1
  fi
  echo "$file: large address aware"
done
