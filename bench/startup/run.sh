#!/usr/bin/env bash
# Start-up time and memory of the program, Chromium and a bare WebKitGTK
# window showing the same page files, under one Xvfb screen (without and
# with a window manager). Argument: the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
# A private bus and an unlocked throwaway keyring, as for the tests.
exec "$here/../../scripts/with-keyring" python3 "$here/startup_bench.py" "$build"
