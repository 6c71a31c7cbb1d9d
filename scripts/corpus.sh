#!/usr/bin/env bash
# corpus.sh OUTDIR: builds the sample package (about 11 MB in 52 files) from
# ../shared/corpus/make-corpus.sh into OUTDIR, once (OUTDIR.complete marks
# it done); later calls find it.
set -euo pipefail
out=$1
[ -f "$out.complete" ] && [ -d "$out" ] && exit 0
here=$(cd "$(dirname "$0")/.." && pwd)
maker=$here/../shared/corpus/make-corpus.sh
[ -f "$maker" ] || { echo "corpus.sh: $maker not found" >&2; exit 1; }
rm -rf "$out.tmp"
bash "$maker" "$out.tmp" >&2
rm -rf "$out"
mv "$out.tmp" "$out"
touch "$out.complete"
