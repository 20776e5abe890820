#!/usr/bin/env bash
# The operational seed route and the workshop demo purge on an onboarded
# embedded pair (bench/seed_purge.cpp, the real route table in process):
# the time and statements of POST /api/v1/setup/operational-seed for
# "salesMaintenance", then for "restaurant" (its pruning purges the workshop
# demo), and of POST /api/v1/setup/purge-operational-seed-demo alone.
#
#   bench/seed_purge.sh
#
# Settings (environment): BUILD (build), ROUNDS (3).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/bin/seed_purge"
if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" -j 2 --target seed_purge
fi
"$BIN" "${ROUNDS:-3}"
