#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The sample package, built here rather than inside the tests so that a
# warning about changed bytes is seen.
scripts/corpus.sh build/host/corpus
# CTEST_PARALLEL_LEVEL is the standard knob, else one test per core.
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
ctest --test-dir build/host --output-on-failure -j "$jobs" --timeout 1800
ctest --test-dir build/host32 --output-on-failure -j "$jobs" --timeout 1800
