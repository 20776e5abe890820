#!/usr/bin/env bash
# The operational seed on each of the six business activities: onboarding
# with the defaults and the sample catalogue on a fresh embedded pair,
# through the real route table in process (bench/operational_seed.cpp).
# Prints, per activity, the time and the statements of the onboarding
# request, of the seed in its transaction and of the payment-method steps
# after the commit, and the DDL statements of two start-up warm-ups on the
# seeded database (the second must run none; the bench fails otherwise).
#
#   bench/operational_seed.sh
#
# Settings (environment):
#   BUILD   build folder (default: build)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/bin/operational_seed"
if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target operational_seed
fi
"$BIN"
