#!/usr/bin/env bash
# The outbox sender over a large outbox (bench/notify_outbox_statements.cpp):
# 100,000 sent and 10,000 queued rows in a fresh embedded database, a
# stand-in gateway at 1 ms; deliveries per second, statements per delivered
# row and one selection's time; then the night accrual over ADMISSIONS
# admitted patients, a first and a second run: time and statements.
#
#   bench/notify_outbox.sh
#
# Settings (environment):
#   BUILD   build folder (default: build)
#   SENT    sent rows (default 100000)
#   QUEUED  queued rows (default 10000)
#   ADMISSIONS  admitted patients (default 1000)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
cmake --build "$BUILD" -j 3 --target notify_outbox_statements >/dev/null
"$BUILD/bin/notify_outbox_statements" "${SENT:-100000}" "${QUEUED:-10000}" "${ADMISSIONS:-1000}"
