#!/usr/bin/env bash
# The replies of GET targets from two builds on the same kept installation
# (SWEEP_KEEP of bench/signed_in_server.sh), compared byte for byte: each
# build's server in turn on the database, one request of each target.
# Prints "same" or "DIFF" per target with the reply's size; fails on a DIFF.
#
#   KEEP=/tmp/kept BUILDS="/work/main/build build" bench/replies_ab.sh /api/v1/items "/api/v1/items?sortBy=code"
#
# Settings (environment): KEEP, BUILDS (two folders), PORT (18470).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names a kept installation}" "${BUILDS:?BUILDS names two build folders}"
PORT="${PORT:-18470}"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
# shellcheck disable=SC1091
. "$KEEP/env.sh"
MAIN="$KEEP/data/QORVANDB.FDB"
FILES="$KEEP/data/QORVANDBFILES.FDB"
OUT="$(mktemp -d)"
trap 'signed_in_server_stop; rm -rf "$OUT"' EXIT

side=0
for build in $BUILDS; do
  side=$((side + 1))
  case "$build" in /*) ;; *) build="$ROOT/$build" ;; esac
  SERVER="$build/bin/qorvan-server"
  signed_in_server_start "$KEEP" "$PORT" || exit 1
  signed_in_token "$PORT" || { cat "$KEEP/server.log" >&2; exit 1; }
  mkdir -p "$OUT/$side"
  i=0
  for target in "$@"; do
    i=$((i + 1))
    curl -s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$target" >"$OUT/$side/$i"
  done
  signed_in_server_stop
done
status=0
i=0
for target in "$@"; do
  i=$((i + 1))
  if cmp -s "$OUT/1/$i" "$OUT/2/$i"; then
    echo "same $target ($(wc -c <"$OUT/1/$i") bytes)"
  else
    echo "DIFF $target"
    status=1
  fi
done
exit "$status"
