#!/usr/bin/env bash
# Throughput of GET /api/v1/branches: a page of 50 of 1000 branches whose
# references (parent, manager, card, cost centre, warehouse, currency, tax,
# country) are all filled, wrk with 4 threads and 64 connections against the
# real server binary on a fresh installation (bench/signed_in_server.sh). The
# first requests create the tables the rows name; the server then stops (the
# embedded database opens exclusively), isql writes the rows in one block,
# and the server starts again for the run.
#
# Once the server has stopped again, bench/route_statements counts the
# statements of one list request in process on the same database.
#
#   bench/branches_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18096)
#   ROWS         branches (default 1000)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  wrk connections (default 64)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18096}"
ROWS="${ROWS:-1000}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

# The owners make their tables: branches, countries, currencies (with the
# seed), taxes, cost centres, the chart, parties and warehouses.
start_signed_in
for path in branches countries currencies taxes cost-centers account-cards "accounts?type=0" warehouses/suggest-code; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$path"; then
    echo "GET /api/v1/$path failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "account" ("accountTxt", "accountType", "accountIsDeleted") VALUES ('Branch manager', 0, FALSE);
INSERT INTO "country" ("countryTxt", "countryValue", "countryType") VALUES ('Egypt', 20, 0);
INSERT INTO "tax" ("taxTxt", "taxPercent") VALUES ('VAT', 14);
INSERT INTO "costCenter" ("costCenterTxt") VALUES ('Head office');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "branch" ("branchCode", "branchTxt", "branchTxt2", "branchParentId", "branchManagerId",
      "branchAccountId", "branchCostCenterId", "branchDefaultWarehouseId", "branchDefaultCurrencyId", "branchTaxId",
      "branchCountryId", "branchMaxDiscount", "branchClientSecret", "branchLicenseExpiryDate",
      "branchEInvoiceProvider", "branchEInvoiceEnvironment", "branchIsDeleted")
      VALUES ('BR-' || LPAD(:i, 6, '0'), 'Branch ' || :i, 'Site ' || :i, IIF(:i > 100, :i - 100, NULL),
        (SELECT MIN("accountId") FROM "account"), (SELECT MIN("accountCardId") FROM "accountCard"),
        (SELECT MIN("costCenterId") FROM "costCenter"), (SELECT MIN("warehouseId") FROM "warehouse"),
        (SELECT MIN("currencyId") FROM "currency"), (SELECT MIN("taxId") FROM "tax"),
        (SELECT MIN("countryId") FROM "country"), 5, 'sec1:not-a-real-seal', TIMESTAMP '2030-01-01 00:00:00',
        'ETA', 'sandbox', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
PAGE=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/branches")
TOTAL=$(echo "$PAGE" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != "$ROWS" ] || ! echo "$PAGE" | grep -q '"taxTxt":"VAT"'; then
  echo "the list answered totalCount ${TOTAL:-none} (not $ROWS) or without its references" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

signed_in_wrk "$BASE/branches"
signed_in_server_stop
signed_in_statements /api/v1/branches /api/v1/countries

echo
echo "GET /api/v1/branches (page of 50 of $ROWS), $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
echo "$STATEMENTS"
