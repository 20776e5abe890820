#!/usr/bin/env bash
# The ICD catalogue list over a large catalogue and a patient merge of a
# patient with many records, through the real route table in process
# (bench/icd_codes_statements.cpp): ms, reply bytes, statements per request
# and DDL of the list; ms and statements of the merge.
#
#   bench/icd_codes.sh
#
# Settings (environment):
#   BUILD  build folder (default: build)
#   CODES  catalogue codes (default 70000)
#   ROWS   live rows of the patient in each counted table (default 1000)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
cmake --build "$BUILD" -j 2 --target icd_codes_statements >/dev/null
"$BUILD/bin/icd_codes_statements" "${CODES:-70000}" "${ROWS:-1000}"
