#!/usr/bin/env bash
# The counter's delivery board polled by many screens: GET
# /api/v1/pos/delivery-queue on the real server binary on a fresh
# installation (bench/signed_in_server.sh), the bench user in one branch
# whose board queues at fire. The first requests make the tables; the server
# then stops (the embedded database opens exclusively) and isql writes
# DELIVERIES delivery sales of the branch with their deliveries: VISIBLE of
# them show (four in five posted, the rest held with an open order), the
# others are held without order or kitchen work and stay off the board. wrk
# polls the board with CONNECTIONS screens. Once the server has stopped
# again, pos_delivery_board_statements counts in process the statements and
# schema DDL of a steady board request, and replays the board one delivery
# at a time (the projection each item also has) to check the items are the
# same and to count what that form costs.
#
#   bench/pos_delivery_board.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18153)
#   DELIVERIES   delivery sales (default 2000)
#   VISIBLE      those on the board (default 500)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  polling screens (default 32)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18153}"
DELIVERIES="${DELIVERIES:-2000}"
VISIBLE="${VISIBLE:-500}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-32}"
SERVER="$BUILD/bin/qorvan-server"
POSTED=$((VISIBLE * 4 / 5))

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server pos_delivery_board_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

# The board's first request makes the delivery and order tables.
start_signed_in
if ! api GET /pos/delivery-queue >/dev/null; then
  echo "GET /api/v1/pos/delivery-queue failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE inv INTEGER;
BEGIN
  WHILE (i <= $DELIVERIES) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceBranchId", "salesInvoiceFulfillmentMode",
      "salesInvoiceStatus", "salesInvoiceCustomerTxt", "salesInvoiceIsDeleted")
      VALUES ('DLV-' || LPAD(:i, 6, '0'), $BRANCH, 'Delivery', IIF(:i <= $POSTED, 'Posted', 'Held'),
        'Customer ' || :i, FALSE) RETURNING "salesInvoiceId" INTO :inv;
    INSERT INTO "salesDelivery" ("salesDeliverySalesInvoiceId", "salesDeliveryStatus", "salesDeliveryRecipientName",
      "salesDeliveryDriverTxt", "salesDeliveryIsDeleted", "salesDeliveryDateTime")
      VALUES (:inv, IIF(MOD(:i, 3) = 0, 'Assigned', 'Pending'), IIF(MOD(:i, 2) = 0, 'Recipient ' || :i, NULL),
        'Driver ' || MOD(:i, 7), FALSE, CURRENT_TIMESTAMP);
    IF (:i > $POSTED AND :i <= $VISIBLE) THEN
      INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderSalesInvoiceId",
        "posActiveOrderTableLabel", "posActiveOrderIsDeleted") VALUES ($BRANCH, :inv, 'Counter', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
SHOWN=$(api GET /pos/delivery-queue | json_get 'len(j["items"])')
if [ "$SHOWN" != "$VISIBLE" ]; then
  echo "the board shows ${SHOWN:-nothing}, not $VISIBLE" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_wrk "$BASE/pos/delivery-queue"
signed_in_server_stop
BOARD=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/pos_delivery_board_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" 50)

echo
echo "GET /api/v1/pos/delivery-queue ($VISIBLE of $DELIVERIES deliveries shown), $CONNECTIONS screens, $DURATION:" \
  "${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"
echo "$BOARD"
