#!/usr/bin/env bash
# Throughput of a text-master list, GET /api/v1/pay-types over ROWS rows
# (default 10000): a page of 50 and `all`, wrk with 4 threads and 64
# connections against the real server binary on a fresh installation
# (bench/signed_in_server.sh). The first list request creates the table; the
# server then stops (the embedded database opens exclusively), isql writes the
# rows in one block, and the server starts again for the runs.
#
#   bench/txt_master_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18095)
#   ROWS         rows in payType (default 10000, the most `all` answers)
#   DURATION     wrk duration of each run (default 10s)
#   CONNECTIONS  wrk connections (default 64)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18095}"
ROWS="${ROWS:-10000}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

total_of() {  # query
  curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/pay-types$1" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p'
}

start_signed_in
if [ "$(total_of "")" != 0 ]; then
  echo "the first list did not answer an empty table" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "payType" ("payTypeTxt", "payTypeIsDeleted", "payTypeType")
      VALUES ('Pay type ' || :i, FALSE, MOD(:i, 3));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
TOTAL=$(total_of "?pageSize=1")
if [ "$TOTAL" != "$ROWS" ]; then
  echo "the list answered totalCount ${TOTAL:-none}, not $ROWS" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

SUMMARY=()
run() {  # label query
  local out rps p99 non2xx
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Authorization: Bearer $TOKEN" "$BASE/pay-types$2")
  echo "$out"
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  non2xx=$(echo "$out" | awk '/Non-2xx/ {print $NF}')
  SUMMARY+=("GET /api/v1/pay-types$2 ($1), $ROWS rows, $CONNECTIONS connections, $DURATION: ${rps} requests/s, p99 ${p99}${non2xx:+, non-2xx $non2xx}")
}
run "page of 50" ""
# `all` answers up to 10,000 rows; more are refused.
[ "$ROWS" -gt 10000 ] || run "all rows" "?all=true"
signed_in_server_stop

echo
printf '%s\n' "${SUMMARY[@]}"
