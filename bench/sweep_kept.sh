#!/usr/bin/env bash
# report_sweep over an installation a bench kept (SWEEP_KEEP of
# bench/signed_in_server.sh), its server stopped: every GET row of the
# subsystems FIRST..LAST timed in process, each list also sorted by the keys
# its screen offers and searched (bench/screen_sorts.py, SWEEP_SEARCH);
# the lines on standard output.
#
#   bench/sweep_kept.sh <kept folder> <label> [first] [last]
#
# Settings (environment): BUILD (build), SWEEP_SEARCH ("10").
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
KEPT="$1"
# shellcheck source=bench/qorvan_server.sh
. "$ROOT/bench/qorvan_server.sh"
# shellcheck disable=SC1091
. "$KEPT/env.sh"
MAIN="$KEPT/data/QORVANDB.FDB"
FILES="$KEPT/data/QORVANDBFILES.FDB"
SORTS="$(mktemp)"
trap 'rm -f "$SORTS"' EXIT
python3 "$ROOT/bench/screen_sorts.py" >"$SORTS"
mkdir -p "$KEPT/work"
cd "$KEPT/work"
SWEEP_SORTS="$SORTS" QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$KEPT" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/report_sweep" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$2" "${3:-1}" "${4:-12}"
