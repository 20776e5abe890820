#!/usr/bin/env bash
# The pickup counter's board polled by many screens: GET
# /api/v1/pos/pickup-orders on the real server binary on a fresh
# installation (bench/signed_in_server.sh), the bench user in one branch.
# The first request makes the tables; the server then stops (the embedded
# database opens exclusively) and isql writes ORDERS fired pickup orders of
# the branch, each with its sales invoice (every other one posted) and 5
# kitchen tasks (one of them still cooking in every third order); SMALL of
# them are in register session 2, the rest in session 1. wrk polls the board
# with CONNECTIONS screens. Once the server has stopped again,
# pickup_board_statements counts in process the statements and schema DDL of
# a steady board request of SMALL, ORDERS - SMALL and ORDERS orders.
#
#   bench/pickup_board.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18157)
#   ORDERS       pickup orders (default 500)
#   SMALL        of them in the second session (default 50)
#   DURATION     wrk duration (default 20s)
#   CONNECTIONS  polling screens (default 32)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18157}"
ORDERS="${ORDERS:-500}"
SMALL="${SMALL:-50}"
DURATION="${DURATION:-20s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-32}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server pickup_board_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

# The board's first request makes the order, kitchen and invoice tables.
start_signed_in
if ! api GET /pos/pickup-orders >/dev/null; then
  echo "GET /api/v1/pos/pickup-orders failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

DAY=$(short_name posActiveOrderPickupBusinessDate)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE t INTEGER;
DECLARE inv INTEGER;
DECLARE o INTEGER;
BEGIN
  WHILE (i <= $ORDERS) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceBranchId", "salesInvoiceStatus",
      "salesInvoiceCustomerTxt", "salesInvoiceIsDeleted")
      VALUES ('PCK-' || LPAD(:i, 6, '0'), $BRANCH, IIF(MOD(:i, 2) = 0, 'Posted', 'Draft'), 'Customer ' || :i, FALSE)
      RETURNING "salesInvoiceId" INTO :inv;
    INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderSessionId", "posActiveOrderSalesInvoiceId",
      "posActiveOrderKitchenStatus", "posActiveOrderFulfillment", "posActiveOrderFiredAt", "posActiveOrderPickupNo",
      "$DAY", "posActiveOrderHandoffStatus", "posActiveOrderIsDeleted")
      VALUES ($BRANCH, IIF(:i <= $SMALL, 2, 1), :inv, 'Sent', 'Pickup', CURRENT_TIMESTAMP, :i, CURRENT_DATE,
        'Pending', FALSE) RETURNING "posActiveOrderId" INTO :o;
    t = 1;
    WHILE (t <= 5) DO
    BEGIN
      INSERT INTO "productionTask" ("productionTaskActiveOrderId", "productionTaskBranchId", "productionTaskStatus",
        "productionTaskItemTxt", "productionTaskIsDeleted")
        VALUES (:o, $BRANCH, IIF(:t = 5 AND MOD(:i, 3) = 0, 'Preparing', 'Ready'), 'Item ' || :t, FALSE);
      t = t + 1;
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
SHOWN=$(api GET /pos/pickup-orders | json_get 'len(j["items"])')
if [ "$SHOWN" != "$ORDERS" ]; then
  echo "the board shows ${SHOWN:-nothing}, not $ORDERS" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_wrk "$BASE/pos/pickup-orders"
signed_in_server_stop
BOARD=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/pickup_board_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 50 \
  "/api/v1/pos/pickup-orders?sessionId=2" "/api/v1/pos/pickup-orders?sessionId=1" "/api/v1/pos/pickup-orders")

echo
echo "GET /api/v1/pos/pickup-orders ($ORDERS orders of 5 tasks), $CONNECTIONS screens, $DURATION:" \
  "${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"
echo "$BOARD"
