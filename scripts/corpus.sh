#!/usr/bin/env bash
# corpus.sh OUTDIR: builds the sample package (scripts/make-sample.sh) into
# OUTDIR, once (OUTDIR.complete marks it done); later calls find it.
set -euo pipefail
out=$1
[ -f "$out.complete" ] && [ -d "$out" ] && exit 0
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out.tmp" "$out"
bash "$here/make-sample.sh" "$out.tmp" >&2
mv "$out.tmp" "$out"
touch "$out.complete"
