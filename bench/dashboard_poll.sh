#!/usr/bin/env bash
# The home dashboard polled by many screens: GET
# /api/v1/reports/dashboard-summary on the real server binary on a fresh
# installation (bench/signed_in_server.sh). The first requests make the
# tables; with the server stopped isql writes SALES posted sales invoices
# (TODAY of them today, a third of those from register sessions of the
# three profiles, the rest over the last year) and PURCHASES posted purchase
# invoices, each with a posted payment voucher allocation of half its total.
# CLIENTS screens poll back to back for DURATION, then each every 2 s
# (wrk's delay); the server's CPU time over each run is read from /proc.
# The same again with the bench user in a branch. Once the server has
# stopped, route_statements counts the statements and schema DDL of a
# steady request (dashboard_statements).
#
#   bench/dashboard_poll.sh
#
# Settings (environment):
#   BUILD      build folder (default: build)
#   PORT       the server's loopback port (default 18171)
#   SALES      posted sales invoices (default 100000), TODAY of them today (default 1000)
#   PURCHASES  posted purchase invoices with payments (default 20000)
#   DURATION   each wrk run (default 30s), CLIENTS polling screens (default 20)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18171}"
SALES="${SALES:-100000}"
TODAY="${TODAY:-1000}"
PURCHASES="${PURCHASES:-20000}"
DURATION="${DURATION:-30s}"
CLIENTS="${CLIENTS:-20}"
THREADS="${THREADS:-4}"
CONNECTIONS="$CLIENTS"
# A slow poll still counts in the latencies rather than as wrk's time-out.
WRK_TIMEOUT="${WRK_TIMEOUT:-30s}"
SERVER="$BUILD/bin/qorvan-server"
TARGET=/api/v1/reports/dashboard-summary

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server dashboard_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch
echo "UPDATE \"user\" SET \"userBranchId\" = NULL; COMMIT;" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null

start_signed_in
for path in /reports/dashboard-summary "/payment-vouchers?pageSize=1" "/purchase-invoices?pageSize=1"; do
  api GET "$path" >/dev/null || { echo "GET $path failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
done
signed_in_server_stop

# isql meets the database layer's short form of the long column name.
ALLOC_INVOICE=$(short_name paymentVoucherAllocLinePurchaseInvoiceId)
started=$(date +%s)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE s1 INTEGER;
  DECLARE s2 INTEGER;
  DECLARE s3 INTEGER;
  DECLARE inv INTEGER;
  DECLARE v INTEGER;
BEGIN
  INSERT INTO "posCashSession" ("posCashSessionProfile") VALUES ('Supermarket') RETURNING "posCashSessionId" INTO :s1;
  INSERT INTO "posCashSession" ("posCashSessionProfile") VALUES ('RestaurantCafe') RETURNING "posCashSessionId" INTO :s2;
  INSERT INTO "posCashSession" ("posCashSessionProfile") VALUES ('Pharmacy') RETURNING "posCashSessionId" INTO :s3;
  WHILE (i < $SALES) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceDate", "salesInvoiceNetTotal",
      "salesInvoicePaidTotal", "salesInvoiceCreditTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted",
      "salesInvoiceBranchId", "salesInvoiceCurrencyId", "salesInvoicePosCashSessionId", "salesInvoiceUserId")
      VALUES ('SI-' || LPAD(:i + 1, 7, '0'),
        IIF(:i < $TODAY, DATEADD(MOD(:i, 600) SECOND TO CAST(CURRENT_DATE AS TIMESTAMP) + 0.25),
          DATEADD(-(1 + MOD(:i, 365)) DAY TO CAST(CURRENT_DATE AS TIMESTAMP) + 0.5)),
        10 + MOD(:i, 90) + 0.25, IIF(MOD(:i, 4) = 0, 0, 10 + MOD(:i, 90) + 0.25),
        IIF(MOD(:i, 4) = 0, 10 + MOD(:i, 90) + 0.25, 0), 'Posted', FALSE, $BRANCH, $CURRENCY,
        IIF(:i < $TODAY AND MOD(:i, 3) = 0, DECODE(MOD(:i / 3, 3), 0, :s1, 1, :s2, :s3), NULL), 1);
    i = i + 1;
  END
  i = 0;
  WHILE (i < $PURCHASES) DO
  BEGIN
    INSERT INTO "purchaseInvoice" ("purchaseInvoiceDocumentNo", "purchaseInvoiceDate", "purchaseInvoiceTotal",
      "purchaseInvoiceStatus", "purchaseInvoiceIsDeleted", "purchaseInvoiceBranchId", "purchaseInvoiceUserId")
      VALUES ('PI-' || LPAD(:i + 1, 7, '0'), DATEADD(-MOD(:i, 365) DAY TO CURRENT_TIMESTAMP), 100 + MOD(:i, 50),
        'Posted', FALSE, $BRANCH, 1)
      RETURNING "purchaseInvoiceId" INTO :inv;
    INSERT INTO "paymentVoucher" ("paymentVoucherStatus", "paymentVoucherIsDeleted") VALUES ('Posted', FALSE)
      RETURNING "paymentVoucherId" INTO :v;
    INSERT INTO "paymentVoucherAllocLine" ("paymentVoucherId", "$ALLOC_INVOICE",
      "paymentVoucherAllocLineAmount") VALUES (:v, :inv, (100 + MOD(:i, 50)) / 2.0);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
echo "fill: $SALES posted sales invoices ($TODAY today), $PURCHASES posted purchase invoices with payments," \
  "written in $(( $(date +%s) - started )) s"

ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
HZ=$(getconf CLK_TCK)
cat >"$TMP/every2s.lua" <<'LUA'
function delay() return 2000 end
LUA

poll() {  # label
  local before after
  before=$(ticks)
  WRK_SCRIPT="" signed_in_wrk "$BASE/reports/dashboard-summary" >/dev/null
  after=$(ticks)
  echo "$1, back to back: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}," \
    "server CPU $(( (after - before) * 100 / HZ / ${DURATION%s} ))% of a core"
  before=$(ticks)
  WRK_SCRIPT="$TMP/every2s.lua" signed_in_wrk "$BASE/reports/dashboard-summary" >/dev/null
  after=$(ticks)
  echo "$1, every 2 s each: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}," \
    "server CPU $(( (after - before) * 100 / HZ / ${DURATION%s} ))% of a core"
}

statements() {  # label
  echo "$1:"
  (cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/dashboard_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 20 "$TARGET")
}

start_signed_in
api GET /reports/dashboard-summary >"$TMP/summary.json"
echo "salesToday $(json_get 'j["summary"]["general"]["salesToday"]' <"$TMP/summary.json")," \
  "openPayables $(json_get 'j["summary"]["general"]["openPayables"]' <"$TMP/summary.json")"
poll "$CLIENTS screens without a branch"
signed_in_server_stop
statements "without a branch"

echo "UPDATE \"user\" SET \"userBranchId\" = $BRANCH; COMMIT;" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null
start_signed_in
poll "$CLIENTS screens of branch $BRANCH"
signed_in_server_stop
statements "with a branch"
