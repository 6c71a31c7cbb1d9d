#!/usr/bin/env bash
# smoke.sh READ_BENCH ZELVO: runs the benchmark on a small package (3 MiB)
# and checks that every row of its table has figures.
set -euo pipefail
bench=$1 zelvo=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/folder/docs"
printf 'MZ' >"$dir/folder/Setup.exe"
seq 1 20000 >"$dir/folder/docs/numbers.txt"
"$bench" --folder "$dir/folder" --zelvo "$zelvo" --size-mib 3 --repeat 1 --work "$dir/work" >"$dir/out.txt"
cat "$dir/out.txt"
fail=0
for row in "zelvo list" "zelvo test" "zelvo extract"; do
  grep -Eq "^\| $row \| [0-9]+\.[0-9]{3} \| [0-9]+\.[0-9] \|$" "$dir/out.txt" || { echo "smoke: no figures for $row" >&2; fail=1; }
done
grep -q "^zelvo: list takes" "$dir/out.txt" || { echo "smoke: no goal line" >&2; fail=1; }
exit $fail
