#!/usr/bin/env bash
# sample_warning.sh: make-sample.sh against a manifest in which one file's sum
# and one package version differ: it warns, names both, and still succeeds.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-sample-XXXXXX")
trap 'rm -rf "$work"' EXIT
sed -e 's/^[0-9a-f]\{8\}\(.*  \.\/README\.TXT\)$/00000000\1/' -e 's/^# sox .*/# sox 0.0-recorded/' \
  "$here/scripts/sample.sha256" >"$work/manifest"
ZELVO_SAMPLE_CHECK=$work/manifest bash "$here/scripts/make-sample.sh" "$work/sample" 2>"$work/err"
rc=$?
cat "$work/err"
status=0
[ "$rc" = 0 ] || { echo "FAIL: exit code $rc, want 0"; status=1; }
for want in "warning: 1 files differ" "warning: differs: README.TXT" "the sums were made with 0.0-recorded"; do
  grep -qF "$want" "$work/err" || { echo "FAIL: no '$want'"; status=1; }
done
exit $status
