#!/usr/bin/env bash
# GeneratePDF of a 500-row, 8-column Arabic report: 30 times through the
# report engine's daemon and 10 one-shot runs (p50/p99 of each road, PDF
# size), then the daemon's resident memory (node and its chromium), and the
# daemon stopped. ROWS, DAEMON_RUNS, ONESHOT_RUNS change the sizes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bin="${BUILD:-$repo/build}/bin/report_pdf_generate"
[ -x "$bin" ] || { echo "build it first: cmake --build build --target report_pdf_generate" >&2; exit 1; }
[ -d "$repo/report-engine/node_modules" ] || "$repo/scripts/report-engine-deps"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
export QORVAN_REPORT_ENGINE_ROOT="$repo/report-engine"
export QORVAN_REPORT_ENGINE_PORT="$port"
export QORVAN_REPORT_ENGINE_CONCURRENCY=1

stop() { curl -s -X POST "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true; }
trap stop EXIT

"$bin" "${ROWS:-500}" "${DAEMON_RUNS:-30}" "${ONESHOT_RUNS:-10}"

# The daemon: the process listening on the port, and its children.
pid="$(ss -ltnpH "sport = :$port" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)"
if [ -n "$pid" ]; then
  rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
  tree() { echo "$1"; for c in $(pgrep -P "$1" || true); do tree "$c"; done; }
  total=0
  for p in $(tree "$pid"); do total=$((total + $(rss "$p"))); done
  echo "daemon resident memory: node $(( $(rss "$pid") / 1024 )) MB, with its browser $((total / 1024)) MB"
fi
