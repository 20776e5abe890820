/*
 * Keeps a balance row per party for two features, loyalty value and store credit, with a movement
 * row recording each change of balance. Both features run through the same helpers, and a
 * BalanceTables value supplies the table and column names for the SQL. A change checks its input,
 * locks or creates the party's row, then writes the new balance and the movement in the caller's
 * transaction; redemptions and credits first look for a movement the same invoice already made.
 * The lock must come before that look and before the arithmetic, since both rely on the row
 * staying still. The tables must exist before the operations run.
 */
#include "sales/till/party_balances.hpp"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::pos {
namespace {

using core::Decimal;

// An absent invoice or user is stored as NULL rather than as 0 or a negative id.
db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// The names of one feature's balance and movement tables; store credit has
// no points.
struct BalanceTables {
  // Names are held unquoted and pass through q when SQL is built. An empty points name marks a
  // feature without points, and lockRow tests for it.
  std::string row, rowID, party, value, rowDeleted, rowUser, rowTime, points;
  // The movement table's names; txnPointsAfter is empty exactly when points is, as both follow
  // withPoints.
  std::string txn, txnRow, txnKind, txnAmount, txnValueAfter, txnInvoice, txnDeleted, txnUser, txnTime, txnPointsAfter;
};

// Builds the regular names from the table name and takes the irregular ones as arguments.
// "loyaltyAccount" gives "loyaltyAccountAccountId" for the party column, the doubled word being
// part of the real name.
BalanceTables tablesOf(const std::string& row, const std::string& value, const std::string& txnValueAfter,
                       const std::string& txnRow, bool withPoints) {
  // Any row name other than "loyaltyAccount" selects the store credit movements, so a third
  // feature needs its own case here.
  const std::string txn = row == "loyaltyAccount" ? "loyaltyTxn" : "storeCreditTxn";
  // The values are positional and all strings, so their order must follow the fields of
  // BalanceTables; the compiler would not notice a swap.
  return {row,
          row + "Id",
          row + "AccountId",
          value,
          row + "IsDeleted",
          row + "UserId",
          row + "DateTime",
          withPoints ? row + "Points" : "",
          txn,
          txnRow,
          txn + "Kind",
          txn + "Amount",
          txnValueAfter,
          txn + "SalesInvoiceId",
          txn + "IsDeleted",
          txn + "UserId",
          txn + "DateTime",
          withPoints ? txn + "PointsAfter" : ""};
}
const BalanceTables& loyalty() {
  static const BalanceTables t = tablesOf("loyaltyAccount", "loyaltyAccountBalanceValue", "loyaltyTxnBalanceValueAfter",
                                          "loyaltyTxnLoyaltyAccountId", true);
  return t;
}
const BalanceTables& storeCredit() {
  static const BalanceTables t =
      tablesOf("storeCredit", "storeCreditBalance", "storeCreditTxnBalanceAfter", "storeCreditTxnStoreCreditId", false);
  return t;
}

// Quoting preserves the mixed case of the names, which the database would otherwise fold.
std::string q(const std::string& name) { return db::quote_ident(name); }

// The balance row as it stood when locked. The id is the row's own key, which movements refer to,
// not the party's id.
struct LockedRow {
  int64_t id = 0;
  Decimal value;
  Decimal points;
};

// Reads the party's live row and holds its lock until the transaction ends, so no other
// transaction can change the balance between this read and the write based on it.
std::optional<LockedRow> lockRow(const core::Context& ctx, db::Tx& tx, const BalanceTables& t, int64_t partyID) {
  // Without a points column the query selects a literal 0, which keeps the result at three columns
  // for both features.
  auto row = tx.query_row(ctx,
                          "SELECT " + q(t.rowID) + ", " + q(t.value) + ", " +
                              (t.points.empty() ? std::string("0") : q(t.points)) + " FROM " + q(t.row) + " WHERE " +
                              q(t.party) + " = ? AND " + q(t.rowDeleted) + " IS DISTINCT FROM TRUE FOR UPDATE WITH LOCK",
                          {partyID});
  if (!row) return std::nullopt;
  // The amount columns are nullable, and a NULL counts as zero.
  return LockedRow{row->get_int64(0), row->opt_decimal(1).value_or(Decimal{}), row->opt_decimal(2).value_or(Decimal{})};
}

// Returns the party's row, creating it with a zero balance on first use. Callers can compute from
// the result directly, because either the lock or the uncommitted insert keeps other writers off
// the row.
LockedRow getOrCreateLocked(const core::Context& ctx, db::Tx& tx, const BalanceTables& t, int64_t partyID,
                            int64_t userID) {
  if (auto r = lockRow(ctx, tx, t, partyID)) return *r;
  try {
    // The points column is not named, so a new loyalty row takes its default of 0, in line with
    // the zero points returned below.
    const int64_t id = tx.query_row(ctx,
                                    "INSERT INTO " + q(t.row) + " (" + q(t.party) + ", " + q(t.value) + ", " +
                                        q(t.rowDeleted) + ", " + q(t.rowUser) + ", " + q(t.rowTime) +
                                        ") VALUES (?, 0, FALSE, ?, CURRENT_TIMESTAMP) RETURNING " + q(t.rowID),
                                    {partyID, positiveOrNull(userID)})
                           ->get_int64(0);
    return {id, Decimal{}, Decimal{}};
  } catch (const std::exception& e) {
    // Another first use made the row meanwhile: go on with that one, without
    // the refused row the engine may keep in this transaction.
    if (!db::is_unique_violation(e)) throw;
    // Must run before the second lockRow, which is meant to find the other transaction's row.
    db::dropRefusedInsert(ctx, tx, t.row, t.party, partyID);
    if (auto r = lockRow(ctx, tx, t, partyID)) return *r;
    // With no live row to lock, for example when the party's row is flagged deleted but still
    // occupies the unique index, the original violation goes to the caller.
    throw;
  }
}

// Makes a repeated request harmless: it tells whether this invoice already has a live movement of
// this kind on the row. Kinds are separate, so a "Redeem" does not block a "Credit" of the same
// invoice.
bool invoiceMovementExists(const core::Context& ctx, db::Tx& tx, const BalanceTables& t, int64_t rowID,
                           std::string_view kind, int64_t salesInvoiceID) {
  // Without an invoice there is nothing to recognise a repeat by, so the operation counts as new.
  if (salesInvoiceID <= 0) return false;
  auto done = tx.query_row(ctx,
                           "SELECT COUNT(*) FROM " + q(t.txn) + " WHERE " + q(t.txnRow) + " = ? AND " + q(t.txnKind) +
                               " = ? AND " + q(t.txnInvoice) + " = ? AND " + q(t.txnDeleted) + " IS DISTINCT FROM TRUE",
                           {rowID, std::string(kind), salesInvoiceID});
  return done && done->get_int64(0) > 0;
}

// The row's new value and its movement; points stay as they are.
void writeMovement(const core::Context& ctx, db::Tx& tx, const BalanceTables& t, const LockedRow& r,
                   std::string_view kind, Decimal amount, Decimal after, int64_t salesInvoiceID, int64_t userID) {
  // Writes the computed balance itself, not an increment, which is correct only because r was read
  // under the lock.
  tx.exec(ctx,
          "UPDATE " + q(t.row) + " SET " + q(t.value) + " = ?, " + q(t.rowUser) + " = ?, " + q(t.rowTime) +
              " = CURRENT_TIMESTAMP WHERE " + q(t.rowID) + " = ?",
          {after, positiveOrNull(userID), r.id});
  // This fragment, the extra placeholder and the extra parameter appear together or not at all.
  // Loyalty binds seven parameters, store credit six.
  const std::string points = t.txnPointsAfter.empty() ? "" : ", " + q(t.txnPointsAfter);
  // The order must match the placeholders: row, kind, amount, balance after, points if present,
  // invoice, user. The deleted flag and the time are written as SQL literals.
  std::vector<db::Value> params{r.id, std::string(kind), amount, after};
  if (!points.empty()) params.push_back(r.points);
  params.push_back(positiveOrNull(salesInvoiceID));
  params.push_back(positiveOrNull(userID));
  tx.exec(ctx,
          "INSERT INTO " + q(t.txn) + " (" + q(t.txnRow) + ", " + q(t.txnKind) + ", " + q(t.txnAmount) + ", " +
              q(t.txnValueAfter) + points + ", " + q(t.txnInvoice) + ", " + q(t.txnDeleted) + ", " + q(t.txnUser) +
              ", " + q(t.txnTime) + ") VALUES (?, ?, ?, ?" + (points.empty() ? "" : ", ?") +
              ", ?, FALSE, ?, CURRENT_TIMESTAMP)",
          params);
}

// The upper bound is what the INTEGER party column can hold. Zero and negative amounts are
// refused, so a redemption cannot raise a balance nor a credit lower one.
void requireParty(int64_t partyID, Decimal amount) {
  if (partyID <= 0 || partyID > INT32_MAX || amount.micros() <= 0) throw core::Error::coded(codes::kInvalidBody);
}

// Takes an amount off the balance, once per invoice. With a balance of 50, redeeming 20 stores a
// movement of -20 and leaves 30; a second call for the same invoice changes nothing.
void redeem(const core::Context& ctx, db::Tx& tx, const BalanceTables& t, int64_t partyID, Decimal amount,
            int64_t salesInvoiceID, int64_t userID) {
  requireParty(partyID, amount);
  const LockedRow r = getOrCreateLocked(ctx, tx, t, partyID, userID);
  // Comes before the balance check: after an invoice has used up the whole balance, its repeat
  // must return quietly instead of failing as insufficient.
  if (invoiceMovementExists(ctx, tx, t, r.id, "Redeem", salesInvoiceID)) return;
  // An amount equal to the balance passes and leaves zero. A party seen for the first time has a
  // balance of zero and is refused here.
  if (amount > r.value) throw core::Error::coded(codes::kInsufficientBalance);
  writeMovement(ctx, tx, t, r, "Redeem", -amount, r.value - amount, salesInvoiceID, userID);
}

}  // namespace

// Creates the loyalty tables. Their column names must agree with those loyalty() produces, as the
// SQL of the operations is built from the latter.
void ensurePosLoyaltySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "loyaltyAccount",
                            "CREATE TABLE \"loyaltyAccount\" ("
                            "\"loyaltyAccountId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"loyaltyAccountAccountId\" INTEGER NOT NULL, "
                            "\"loyaltyAccountPoints\" DECIMAL(18,6) DEFAULT 0, "
                            "\"loyaltyAccountBalanceValue\" DECIMAL(18,6) DEFAULT 0, "
                            "\"loyaltyAccountIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"loyaltyAccountUserId\" INTEGER, "
                            "\"loyaltyAccountDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_loyaltyAccount\" PRIMARY KEY (\"loyaltyAccountId\"))");
  // getOrCreateLocked depends on this index: when two transactions insert a party's first row, it
  // refuses one of them, which then continues with the other's row.
  db::ensureCreateIndexFromDDL(
      ctx, db,
      "CREATE UNIQUE INDEX \"UQ_loyaltyAccount_accountId\" ON \"loyaltyAccount\" (\"loyaltyAccountAccountId\")");
  org::createTableIfMissing(ctx, db, "loyaltyTxn",
                            "CREATE TABLE \"loyaltyTxn\" ("
                            "\"loyaltyTxnId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"loyaltyTxnLoyaltyAccountId\" INTEGER NOT NULL, "
                            "\"loyaltyTxnKind\" VARCHAR(222) NOT NULL, "
                            "\"loyaltyTxnAmount\" DECIMAL(18,6) NOT NULL, "
                            "\"loyaltyTxnPointsAfter\" DECIMAL(18,6) DEFAULT 0, "
                            "\"loyaltyTxnBalanceValueAfter\" DECIMAL(18,6) DEFAULT 0, "
                            "\"loyaltyTxnSalesInvoiceId\" INTEGER, "
                            "\"loyaltyTxnIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"loyaltyTxnUserId\" INTEGER, "
                            "\"loyaltyTxnDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_loyaltyTxn\" PRIMARY KEY (\"loyaltyTxnId\"))");
}

// Creates the store credit tables, laid out like the loyalty ones but without points; the names
// must match storeCredit().
void ensurePosStoreCreditSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "storeCredit",
                            "CREATE TABLE \"storeCredit\" ("
                            "\"storeCreditId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"storeCreditAccountId\" INTEGER NOT NULL, "
                            "\"storeCreditBalance\" DECIMAL(18,6) DEFAULT 0, "
                            "\"storeCreditIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"storeCreditUserId\" INTEGER, "
                            "\"storeCreditDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_storeCredit\" PRIMARY KEY (\"storeCreditId\"))");
  // Allows one row per party, deleted rows included, and settles concurrent first uses as for
  // loyalty.
  db::ensureCreateIndexFromDDL(
      ctx, db, "CREATE UNIQUE INDEX \"UQ_storeCredit_accountId\" ON \"storeCredit\" (\"storeCreditAccountId\")");
  org::createTableIfMissing(ctx, db, "storeCreditTxn",
                            "CREATE TABLE \"storeCreditTxn\" ("
                            "\"storeCreditTxnId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"storeCreditTxnStoreCreditId\" INTEGER NOT NULL, "
                            "\"storeCreditTxnKind\" VARCHAR(222) NOT NULL, "
                            "\"storeCreditTxnAmount\" DECIMAL(18,6) NOT NULL, "
                            "\"storeCreditTxnBalanceAfter\" DECIMAL(18,6) NOT NULL, "
                            "\"storeCreditTxnSalesInvoiceId\" INTEGER, "
                            "\"storeCreditTxnIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"storeCreditTxnUserId\" INTEGER, "
                            "\"storeCreditTxnDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_storeCreditTxn\" PRIMARY KEY (\"storeCreditTxnId\"))");
}

// Spends the balance value of the loyalty account; its points are neither checked nor reduced.
void redeemLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, Decimal amount, int64_t salesInvoiceID,
                     int64_t userID) {
  redeem(ctx, tx, loyalty(), partyID, amount, salesInvoiceID, userID);
}

void redeemStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, Decimal amount, int64_t salesInvoiceID,
                         int64_t userID) {
  redeem(ctx, tx, storeCredit(), partyID, amount, salesInvoiceID, userID);
}

// The first of the pair is the balance row's id. The row stays locked for the rest of the caller's
// transaction, and creating it writes no movement.
std::pair<int64_t, PosLoyaltyRow> getOrCreatePosLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                          int64_t userID) {
  const LockedRow r = getOrCreateLocked(ctx, tx, loyalty(), partyID, userID);
  return {r.id, {partyID, r.points, r.value}};
}

// The store credit counterpart, with the same locking and the row id first.
std::pair<int64_t, PosStoreCreditRow> getOrCreatePosStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                                  int64_t userID) {
  const LockedRow r = getOrCreateLocked(ctx, tx, storeCredit(), partyID, userID);
  return {r.id, {partyID, r.value}};
}

PosLoyaltyRow earnLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, Decimal amount,
                            int64_t salesInvoiceID, int64_t userID) {
  requireParty(partyID, amount);
  const LockedRow r = getOrCreateLocked(ctx, tx, loyalty(), partyID, userID);
  // The factor is one hundredth, so the party earns 1 percent of the amount: 250 adds 2.50, taking
  // a balance of 10 to 12.50. The gain goes to the balance value, not to the points.
  const Decimal added = amount * Decimal::from_micros(Decimal::kScale / 100);
  writeMovement(ctx, tx, loyalty(), r, "Earn", added, r.value + added, salesInvoiceID, userID);
  return {partyID, r.points, r.value + added};
}

PosStoreCreditRow creditStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, Decimal amount,
                                      int64_t salesInvoiceID, int64_t userID) {
  requireParty(partyID, amount);
  const LockedRow r = getOrCreateLocked(ctx, tx, storeCredit(), partyID, userID);
  // A repeat for the same invoice returns the current balance, which later movements may have
  // changed since the credit.
  if (invoiceMovementExists(ctx, tx, storeCredit(), r.id, "Credit", salesInvoiceID)) return {partyID, r.value};
  // The movement is stored as a positive amount: a credit of 30 on a balance of 12 records 30 and
  // 42 after it.
  writeMovement(ctx, tx, storeCredit(), r, "Credit", amount, r.value + amount, salesInvoiceID, userID);
  return {partyID, r.value + amount};
}

}  // namespace qorvan::pos
