#!/usr/bin/env bash
# Upload and download of a 4,000,000-byte file through the real server:
# POST /api/v1/files (multipart/form-data) and GET /api/v1/files/:id, with 1
# and with 8 clients (wrk, one connection per client), on a fresh
# installation with an embedded database pair. Prints MB/s (10^6 bytes of
# file content per second) and the p99 latency of each direction.
#
#   bench/files_roundtrip.sh
#
# Settings (environment):
#   BUILD     build folder whose bin/qorvan-server is used (default: build)
#   PORT      the server's loopback port (default 18094)
#   DURATION  wrk duration of each run (default 5s; each upload adds 4 MB to
#             the files database)
#   CLIENTS   the client counts to run (default "1 8")
#   FORCED_WRITES  1 (default) keeps the files database's synchronous page
#             writes, as created; 0 turns them off (gfix -write async), which
#             shows how much of an upload is the disk's flushing
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18094}"
DURATION="${DURATION:-5s}"
CLIENTS="${CLIENTS:-1 8}"
FORCED_WRITES="${FORCED_WRITES:-1}"
SERVER="$BUILD/bin/qorvan-server"
FILE_BYTES=4000000

for tool in wrk isql-fb gfix curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done
if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target qorvan-server
fi

TMP="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  signed_in_server_stop
  rm -rf "$TMP"
}
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
trap cleanup EXIT

signed_in_install "$TMP"
if [ "$FORCED_WRITES" = 0 ]; then gfix -write async -user SYSDBA -password "$DBPASS" "$FILES"; fi
signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
BASE="http://127.0.0.1:$PORT/api/v1"

# The upload body: one file part of random bytes.
BOUNDARY=files-roundtrip-7d1f
head -c "$FILE_BYTES" /dev/urandom >"$TMP/content.bin"
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="scan.bin"\r\n' "$BOUNDARY"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
  cat "$TMP/content.bin"
  printf -- '\r\n--%s--\r\n' "$BOUNDARY"
} >"$TMP/body.bin"
cat >"$TMP/upload.lua" <<LUA
wrk.method = "POST"
local f = assert(io.open("$TMP/body.bin", "rb"))
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "multipart/form-data; boundary=$BOUNDARY"
LUA

ID=$(curl -fs -X POST -H "Authorization: Bearer $TOKEN" -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" \
  --data-binary "@$TMP/body.bin" "$BASE/files" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
if [ -z "$ID" ]; then echo "upload failed" >&2; cat "$TMP/server.log" >&2; exit 1; fi
curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/files/$ID" -o "$TMP/back.bin"
cmp -s "$TMP/content.bin" "$TMP/back.bin" || { echo "the download differs from the upload" >&2; exit 1; }

# run <label> <clients> <wrk arguments...>: one result line.
run() {
  local label="$1" clients="$2" out rps p99 bad
  shift 2
  out=$(wrk -t"$clients" -c"$clients" -d"$DURATION" --latency -H "Authorization: Bearer $TOKEN" "$@")
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  bad=$(echo "$out" | awk '/Non-2xx/ {print $NF}')
  awk -v l="$label" -v c="$clients" -v r="$rps" -v p="$p99" -v b="${bad:-0}" -v n="$FILE_BYTES" 'BEGIN {
    printf "%-8s %d client%s: %8.1f MB/s  %7.1f files/s  p99 %s%s\n", l, c, (c == 1 ? " " : "s"), r * n / 1e6, r, p,
      (b > 0 ? "  non-2xx " b : "")
  }'
}

echo "file of $FILE_BYTES bytes, $DURATION per run, forced writes $([ "$FORCED_WRITES" = 0 ] && echo off || echo on)"
for n in $CLIENTS; do
  run upload "$n" -s "$TMP/upload.lua" "$BASE/files"
  run download "$n" "$BASE/files/$ID"
done
