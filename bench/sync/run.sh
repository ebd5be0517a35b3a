#!/usr/bin/env bash
# Sync export against sqlite3 running the export's own query on the same file,
# in the same run, contenders taking turns; and the start-up floor of the sync
# mode (the usage error: no work at all).
# Usage: bench/sync/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ -z "${VONU_KEYRING_SESSION:-}" ]; then exec scripts/with-keyring "$0" "$build"; fi
exe="$build/app/vonu_ai"
timer="$build/bench/sync/sync_interleave"
[ -x "$exe" ] && [ -x "$timer" ] || { echo "bench sync: build $exe and $timer first" >&2; exit 1; }
rounds=${SYNC_BENCH_ROUNDS:-11} runs=${SYNC_BENCH_RUNS:-20}

data=$(mktemp -d /tmp/vonu-bench-sync.XXXXXX)
trap 'rm -rf "$data"' EXIT
export APP_DATA_DIR="$data" VONU_AI_DEV_ID="bench-$$"
cat >"$data/ai.json" <<'JSON'
{"default":"openai","providers":{"openai":{"model":"gpt-bench"},"gemini":{"model":"gemini-bench"},
 "anthropic":{"model":"claude-bench"},"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}}
JSON
# Keys as the page stores them, so a keyring look-up would find something.
store_key() {
  printf '%s' "$3" | secret-tool store --label="VONU AI:$1:dev-bench-$$" xdg:schema vn.vonu.ai.Credential \
    target "VONU AI:$1:dev-bench-$$" user "$2"
}
store_key openai "VONU AI" sk-bench-0123456789abcdef
store_key custom "http://127.0.0.1:9" custom-bench-0123456789
"$exe" --vonu-sync export providers --since 0 >/dev/null  # creates the rows
rows=$(sqlite3 "$data/app.db" "SELECT count(*) FROM sync_state")
# The export's row query, with --since 0.
query="SELECT key, at, data FROM sync_state WHERE seq > 0 ORDER BY key = 'default', seq"
[ "$(sqlite3 "$data/app.db" "$query" | wc -l)" -eq "$rows" ] || { echo "bench sync: query mismatch" >&2; exit 1; }
libs=$(LD_DEBUG=libs "$exe" --vonu-sync export providers --since 0 2>&1 >/dev/null | grep -c 'calling init:' || true)

result=$("$timer" "$rounds" "$runs" \
  export -- "$exe" --vonu-sync export providers --since 0 \
  sqlite3 -- sqlite3 "$data/app.db" "$query" \
  nowork --any "$exe" --vonu-sync)
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' <<<"$result"; }
line() { printf '  %-58s median %6.2f ms  (min %.2f, max %.2f)\n' "$1" "$(field "$2" 2)" "$(field "$2" 3)" "$(field "$2" 4)"; }

echo "bench sync: $rows rows; $rounds interleaved rounds of $runs runs each"
line "vonu_ai --vonu-sync export providers --since 0" export
line "sqlite3 app.db \"<the export's query>\"" sqlite3
line "vonu_ai --vonu-sync (no work; $libs libraries initialised)" nowork
printf '  ratio sync export / sqlite3, round by round: median %.2f  (min %.2f, max %.2f)\n' \
  "$(field paired 2)" "$(field paired 3)" "$(field paired 4)"
awk -v a="$(field export 2)" -v c="$(field nowork 2)" 'BEGIN {
  printf "  share of the export spent starting up: %.0f%%\n", 100 * c / a }'
