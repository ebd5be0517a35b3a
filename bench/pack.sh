#!/usr/bin/env bash
# Pack installer against cp + sync + openssl dgst -sha256, and its rate against openssl speed; argument: the build folder.
set -euo pipefail
build=${1:-build}
"$build/bench/pack/pack_bench" "${PACK_BENCH_MB:-1024}"
