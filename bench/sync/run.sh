#!/usr/bin/env bash
# Sync export against a bare sqlite3 read of the same table, on the same file
# in the same run; and the share of the sync run spent on keyring look-ups.
# Usage: bench/sync/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ -z "${VONU_KEYRING_SESSION:-}" ]; then exec scripts/with-keyring "$0" "$build"; fi
exe="$build/app/vonu_ai"
probe="$build/bench/sync/sync_keyring_probe"
[ -x "$exe" ] && [ -x "$probe" ] || { echo "bench sync: build $exe and $probe first" >&2; exit 1; }
runs=${SYNC_BENCH_RUNS:-40}

data=$(mktemp -d /tmp/vonu-bench-sync.XXXXXX)
trap 'rm -rf "$data"' EXIT
export APP_DATA_DIR="$data" VONU_AI_DEV_ID="bench-$$"
cat >"$data/ai.json" <<'JSON'
{"default":"openai","providers":{"openai":{"model":"gpt-bench"},"gemini":{"model":"gemini-bench"},
 "anthropic":{"model":"claude-bench"},"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}}
JSON
"$probe" store openai sk-bench-0123456789abcdef
"$probe" store custom custom-bench-0123456789
"$exe" --vonu-sync export providers --since 0 >/dev/null  # creates the rows
rows=$(sqlite3 "$data/app.db" "SELECT count(*) FROM sync_state")

# Mean wall time in nanoseconds of a command over $runs runs, after one warm-up;
# its output and exit code do not matter here.
mean_ns() {
  "$@" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo $(((end - start) / runs))
}

sync_ns=$(mean_ns "$exe" --vonu-sync export providers --since 0)
# The usage error does no work at all: what is left is process start-up and
# the loading of every library the executable links.
start_ns=$(mean_ns "$exe" --vonu-sync)
libs=$(ldd "$exe" | wc -l)
sqlite_ns=$(mean_ns sqlite3 "$data/app.db" "SELECT key, at, data FROM sync_state")

lookup_total=0 list_total=0
for ((i = 0; i < runs; i++)); do
  read -r lookup list found < <("$probe")
  lookup_total=$((lookup_total + lookup)) list_total=$((list_total + list))
done
lookup_ns=$((lookup_total / runs)) list_ns=$((list_total / runs))

ms() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1e6 }'; }
echo "bench sync: $rows rows, $runs runs each"
echo "  vonu_ai --vonu-sync export providers --since 0: $(ms "$sync_ns") ms"
echo "  sqlite3 app.db \"SELECT key, at, data FROM sync_state\": $(ms "$sqlite_ns") ms"
awk -v a="$sync_ns" -v b="$sqlite_ns" 'BEGIN { printf "  ratio sync export / sqlite3: %.2f\n", a / b }'
echo "  keyring look-ups of one provider list (first use in a process, $found keys found): $(ms "$lookup_ns") ms"
echo "  (a provider list right after them: $(ms "$list_ns") ms)"
awk -v a="$lookup_ns" -v b="$sync_ns" 'BEGIN { printf "  share of the sync run spent on keyring look-ups: %.0f%%\n", 100 * a / b }'
echo "  vonu_ai --vonu-sync alone (start-up, $libs libraries loaded): $(ms "$start_ns") ms"
awk -v a="$start_ns" -v b="$sync_ns" 'BEGIN { printf "  share of the sync run spent starting up: %.0f%%\n", 100 * a / b }'
