#!/usr/bin/env bash
# Pack installer against cp + sha256sum; argument: the build folder.
set -euo pipefail
build=${1:-build}
"$build/bench/pack/pack_bench" "${PACK_BENCH_MB:-1024}"
