#!/usr/bin/env bash
# The main job: installs what is missing, builds both targets, packs the demo
# folder into an installer and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo "demo: the installer stub is not finished yet; built build/win32/shell/zelvo-stub.exe"
