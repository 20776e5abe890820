#!/usr/bin/env bash
# The voucher lists at size: GET /api/v1/payment-vouchers and
# /receipt-vouchers over ROWS vouchers of each kind, written with isql while
# the server is stopped (bench/signed_in_server.sh) as the voucher entry
# writes them: a year of dates, 200 payees, two branches, 9 in 10 posted,
# 1 in 500 deleted, one pay line each. The payment vouchers are numbered;
# the receipt vouchers carry none (as imported ones), so the number's
# suggestion meets only unnumbered rows. The installation is kept in KEEP
# with the targets (first page, each sort of the voucher screens each way,
# two searches, a branch, the number's suggestion) in KEEP/targets for
# bench/server_timing_ab.sh and bench/replies_ab.sh.
#
#   KEEP=/tmp/vouchers BUILD=/work/main/build bench/vouchers_list.sh
#
# Settings (environment): KEEP (required), BUILD (build folder, default
# build; the build that makes the tables), ROWS (100000), PORT (18181).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18181}"
ROWS="${ROWS:-100000}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
start_signed_in
for path in /payment-vouchers /receipt-vouchers; do
  api GET "$path" >/dev/null || { echo "GET $path failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
done
signed_in_server_stop

seed() {  # table party numbered
  local t="$1" p="$2" numbered="$3" prefix
  prefix=$([ "$t" = paymentVoucher ] && echo PV- || echo RV-)
  cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE v INTEGER;
  DECLARE b1 INTEGER;
  DECLARE b2 INTEGER;
BEGIN
  SELECT MIN("branchId"), MAX("branchId") FROM "branch" INTO :b1, :b2;
  WHILE (i < $ROWS) DO
  BEGIN
    INSERT INTO "$t" ("${t}DocumentNo", "${t}ExternalRef", "${t}Date", "$(short_name "${t}${p}Txt")",
      "${t}BranchId", "${t}Status", "${t}PaymentTotal", "${t}IsDeleted", "${t}UserId")
      VALUES (IIF($numbered = 1, '$prefix' || LPAD(:i + 1, 6, '0'), NULL), 'REF-' || (:i * 7 + 3),
        DATEADD(-MOD(:i * 37, 365) DAY TO TIMESTAMP '2026-12-01 10:00:00'),
        'Party ' || MOD(:i * 13, 200), IIF(MOD(:i, 2) = 0, :b1, :b2),
        IIF(MOD(:i, 10) = 9, 'Draft', IIF(MOD(:i, 97) = 5, 'Cancelled', 'Posted')),
        10 + MOD(:i * 31, 5000) + 0.5, MOD(:i, 500) = 7, 1)
      RETURNING "${t}Id" INTO :v;
    INSERT INTO "${t}PayLine" ("${t}Id", "$(short_name "${t}PayLineAmount")", "$(short_name "${t}PayLineIsDeleted")",
      "$(short_name "${t}PayLineSortOrder")") VALUES (:v, 10 + MOD(:i * 31, 5000) + 0.5, FALSE, 1);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}

started=$(date +%s)
{
  echo "INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North'); INSERT INTO \"branch\" (\"branchTxt\") VALUES ('South'); COMMIT;"
  seed paymentVoucher Vendor 1
  seed receiptVoucher Customer 0
} | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null
echo "seeded $ROWS vouchers of each kind in $(($(date +%s) - started)) s"
BRANCH=$(echo 'SELECT MIN("branchId") FROM "branch";' | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" |
  awk '$1 ~ /^[0-9]+$/ {print $1}')

mkdir -p "$KEEP"
cp -r "$TMP/." "$KEEP/"
printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/data/QORVANDB.FDB" \
  "$KEEP/data/QORVANDBFILES.FDB" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
{
  for kind in payment-vouchers receipt-vouchers; do
    echo "/api/v1/$kind"
    for key in date documentNo status total; do
      for dir in asc desc; do echo "/api/v1/$kind?sortBy=$key&sortDir=$dir"; done
    done
    echo "/api/v1/$kind?search=10"
    echo "/api/v1/$kind?search=REF-7000"
    echo "/api/v1/$kind?branchId=$BRANCH"
    echo "/api/v1/$kind?branchId=$BRANCH&sortBy=date&sortDir=desc"
    echo "/api/v1/$kind?status=Draft"
    echo "/api/v1/$kind/suggest-document-no"
  done
} >"$KEEP/targets"
echo "kept in $KEEP; targets in $KEEP/targets"
