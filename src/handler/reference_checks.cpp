/*
 * Validates references to shared records and picks default currencies and payment methods, reading
 * through the caller's transaction. The validators turn an absent or non-positive id into a null,
 * and throw a coded error for an id that no live row has. The pickers try their sources in a fixed
 * order and throw when none yields an id. ReferenceEnsures holds the per-table setup functions
 * behind a mutex; ensureReferenceTables runs them beforehand, as the checks themselves create no
 * table.
 */
#include "handler/reference_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {
namespace {

// Payment-method words as the data carries them.
constexpr const char* kCreditType = "\xD8\xA2\xD8\xAC\xD9\x84 (Credit)";  // "آجل (Credit)"
constexpr const char* kCreditWord = "\xD8\xA2\xD8\xAC\xD9\x84";           // "آجل"
constexpr const char* kCashWord = "\xD9\x86\xD9\x82\xD8\xAF";             // "نقد"
// Upper case, because the queries compare the markers with UPPER of the method's type. CASH rules
// a method out when a credit method is sought by name, and qualifies it when a cash method is
// sought.
constexpr const char* kCardMarker = "CARD";
constexpr const char* kCashMarker = "CASH";

// sql answers a row for a live key and none else (not a count): a write's
// read that finds nothing runs once more, as the engine can lose for a
// moment a row another attachment is changing, and a count would answer 0.
bool liveRowExists(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id) {
  auto row = tx.query_row(ctx, sql, {id});
  return row && row->get_int64("n") > 0;
}

// The match is exact, including case. A table must be listed in kReferenceTables before an ensure
// can be plugged for it, or plug throws.
bool knownTable(std::string_view table) {
  for (auto t : kReferenceTables) {
    if (t == table) return true;
  }
  return false;
}

std::optional<int64_t> validateRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id,
                                   std::string_view table, std::string_view sql, std::string_view err) {
  if (!id || *id <= 0) return std::nullopt;
  // The table is looked up first: a select on a missing table would raise the database's error in
  // place of the coded one.
  if (referenceTableExists(ctx, tx, table) && liveRowExists(ctx, tx, sql, *id)) return id;
  throw core::Error::coded(std::string(err));
}

// The first id the query reads, or 0 for no row or a NULL.
int64_t firstID(const core::Context& ctx, db::Tx& tx, std::string_view sql, db::Params params = {}) {
  auto row = tx.query_row(ctx, sql, params);
  if (!row || row->is_null("id")) return 0;
  return row->get_int64("id");
}

}  // namespace

// Fills a separate map first, so an unknown table throws while the plugged set is still untouched.
// When two ensures name the same table, the later one wins.
void ReferenceEnsures::plug(const std::vector<ReferenceEnsure>& ensures) {
  std::map<std::string, EnsureFn, std::less<>> byTable;
  for (const auto& e : ensures) {
    if (!knownTable(e.check)) throw core::errorf("no reference check reads table {}", e.check);
    byTable[e.check] = e.ensure;
  }
  std::lock_guard lk(mu_);
  byTable_ = std::move(byTable);
  // Raised under the same lock as the swap, so memoKey cannot give the new number while the old
  // map is still in place.
  ++plugs_;
}

// The address tells apart sets that exist side by side, the number the successive plugs of one
// set: after the second plug the key ends in #2.
std::string ReferenceEnsures::memoKey() const {
  std::lock_guard lk(mu_);
  return fmt::format("{}#{}", static_cast<const void*>(this), plugs_);
}

// Returns a copy, so the caller runs the ensure after the lock is released and a plug meanwhile
// does not disturb it.
EnsureFn ReferenceEnsures::of(std::string_view table) const {
  std::lock_guard lk(mu_);
  auto it = byTable_.find(table);
  return it == byTable_.end() ? EnsureFn{} : it->second;
}

void ensureReferenceTables(const ReferenceEnsures& plugged, const core::Context& ctx,
                           const std::shared_ptr<db::Database>& db, std::initializer_list<std::string_view> tables) {
  for (auto t : tables) {
    if (EnsureFn fn = plugged.of(t)) fn(ctx, db);
  }
}

// The unit separator keeps the fixed prefix apart from the table name in the memo key, so each
// table has its own answer. The catalog pads relation names with blanks, hence the TRIM before the
// comparison, which is case-sensitive.
bool referenceTableExists(const core::Context& ctx, db::Tx& tx, std::string_view table) {
  // The names are short and quoted: stored as written. A failed read is the
  // caller's failure, not an absent table.
  return db::rememberedTxAnswer(ctx, tx, "referenceTableExists\x1f" + std::string(table), [&]() -> std::optional<int64_t> {
           auto row =
               tx.query_row(ctx,
                            "SELECT COUNT(*) AS \"n\" FROM RDB$RELATIONS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) = ?",
                            {std::string(table)});
           return row && row->get_int64("n") > 0 ? 1 : 0;
         }) != 0;
}

// A null deleted flag counts as live, as in the other reads here.
std::optional<int64_t> validateBranchRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return validateRef(ctx, tx, id, "branch",
                     "SELECT 1 AS \"n\" FROM \"branch\" WHERE \"branchId\" = ? "
                     "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                     ErrInvalidBranch);
}

std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) return std::nullopt;
  // The lines of one document name their warehouses from the memo.
  if (referenceTableExists(ctx, tx, "warehouse") && db::liveRowOf(ctx, tx, "warehouse", "\"warehouseId\"", *id)) {
    return id;
  }
  throw core::Error::coded(codes::kInvalidWarehouse);
}

// validateBranchRef returns nothing only for a missing or non-positive id, and both are refused
// first, so the dereference always has a value.
int64_t validateRequiredBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) throw core::Error::coded(codes::kInvalidBranch);
  return *validateBranchRef(ctx, tx, id);
}

// Does not ask whether the currency table exists, so a missing table surfaces as the database's
// error, not as ErrNoRows.
int64_t pickDefaultCurrencyID(const core::Context& ctx, db::Tx& tx) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"currencyId\" AS \"id\" FROM \"currency\" "
                          "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"currencyId\"");
  if (!row) throw core::Error(std::string(ErrNoRows));
  return row->get_int64("id");
}

namespace {

// Ids outside 1 to 2147483647 are taken to name no row, so 2147483648 is answered without a query.
bool storableKey(int64_t id) { return id > 0 && id <= INT32_MAX; }

// The currencies a payment method keeps: its own and its cash box's (0 for
// none); both 0 for an unknown method or while the tables do not exist.
std::pair<int64_t, int64_t> methodCurrencies(const core::Context& ctx, db::Tx& tx, int64_t methodID) {
  if (!storableKey(methodID) || !referenceTableExists(ctx, tx, "paymentMethod")) return {0, 0};
  // Without the bankAccount table the join is left out and a constant 0 takes its column, so the
  // row still has two values to read by position. The box's deleted test sits in the join
  // condition: in the WHERE clause, a deleted box would remove the payment method's row and lose
  // its own currency too.
  const bool accounts = referenceTableExists(ctx, tx, "bankAccount");
  auto row =
      tx.query_row(ctx,
                   std::string("SELECT COALESCE(m.\"payMethodCurrencyId\", 0), ") +
                       (accounts ? "COALESCE(b.\"bankAccountCurrencyId\", 0)" : "0") + " FROM \"paymentMethod\" m " +
                       (accounts ? "LEFT JOIN \"bankAccount\" b ON b.\"bankAccountId\" = m.\"payMethodBankAccountId\" "
                                   "AND b.\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE "
                                 : "") +
                       "WHERE m.\"payMethodId\" = ? AND m.\"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                   {methodID});
  if (!row) return {0, 0};
  return {row->get_int64(0), row->get_int64(1)};
}

// 0 stands for an unusable id, a missing table, no live account and an account without a currency
// alike.
int64_t accountCurrency(const core::Context& ctx, db::Tx& tx, int64_t accountID) {
  if (!storableKey(accountID) || !referenceTableExists(ctx, tx, "bankAccount")) return 0;
  auto row =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"bankAccountCurrencyId\", 0) FROM \"bankAccount\" WHERE \"bankAccountId\" = ? "
                   "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE",
                   {accountID});
  return row ? row->get_int64(0) : 0;
}

bool liveCurrency(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return storableKey(id) && liveRowExists(ctx, tx,
                                          "SELECT 1 AS \"n\" FROM \"currency\" WHERE \"currencyId\" = ? "
                                          "AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE",
                                          id);
}

// The method's own currency, then that of the cash box the money goes
// through: the one named, else the method's own box (as a pay line picks it).
std::array<int64_t, 2> paidThrough(const core::Context& ctx, db::Tx& tx, const DocumentPayer& by) {
  const auto [own, box] = methodCurrencies(ctx, tx, by.paymentMethodID);
  // A named account replaces the method's box even when it yields no currency. With an own
  // currency of 3 and a box in 5, naming an account in 8 gives 3 and 8, naming an unknown one
  // gives 3 and 0, and naming none gives 3 and 5.
  return {own, by.bankAccountID > 0 ? accountCurrency(ctx, tx, by.bankAccountID) : box};
}

}  // namespace

int64_t pickDocumentCurrencyID(const core::Context& ctx, db::Tx& tx, const DocumentPayer& by) {
  if (storableKey(by.branchID) && referenceTableExists(ctx, tx, "branch")) {
    // The inner join drops the row when the branch has no default currency or a deleted one, and
    // the choice moves on to the payment.
    auto row =
        tx.query_row(ctx,
                     "SELECT COALESCE(c.\"currencyId\", 0) FROM \"branch\" b JOIN \"currency\" c ON "
                     "c.\"currencyId\" = b.\"branchDefaultCurrencyId\" AND c.\"currencyIsDeleted\" IS "
                     "DISTINCT FROM TRUE WHERE b.\"branchId\" = ? AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE",
                     {by.branchID});
    if (row && row->get_int64(0) > 0) return row->get_int64(0);
  }
  for (int64_t id : paidThrough(ctx, tx, by)) {
    // A deleted currency is passed over, not refused: from 3 and 8 with 3 deleted, 8 is chosen.
    if (id > 0 && liveCurrency(ctx, tx, id)) return id;
  }
  return pickDefaultCurrencyID(ctx, tx);
}

// Compares the ids alone, without asking whether those currencies are live. A 0 sets no condition:
// 3 and 0 pass for currency 3, while 3 and 8 throw.
void requirePaidInCurrency(const core::Context& ctx, db::Tx& tx, int64_t currencyID, const DocumentPayer& by) {
  for (int64_t id : paidThrough(ctx, tx, by)) {
    if (id > 0 && id != currencyID) throw core::Error::coded(codes::kCurrencyMismatch);
  }
}

// The four parameters bind in the order of the conditions: exact type, word in the name, then the
// two excluded markers. COALESCE matters for the exclusions, since a null type would make NOT
// CONTAINING null and drop a method whose name does match.
int64_t pickCreditPaymentMethodID(const core::Context& ctx, db::Tx& tx) {
  int64_t id = 0;
  try {
    id = firstID(ctx, tx,
                 "SELECT FIRST 1 \"payMethodId\" AS \"id\" FROM \"paymentMethod\" "
                 "WHERE \"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND \"payMethodIsActive\" IS DISTINCT FROM FALSE "
                 "AND (TRIM(COALESCE(\"payMethodType\", '')) = CAST(? AS VARCHAR(64)) "
                 "OR (COALESCE(\"payMethodTxt\", '') CONTAINING CAST(? AS VARCHAR(64)) "
                 "AND UPPER(COALESCE(\"payMethodType\", '')) NOT CONTAINING CAST(? AS VARCHAR(64)) "
                 "AND UPPER(COALESCE(\"payMethodType\", '')) NOT CONTAINING CAST(? AS VARCHAR(64)))) "
                 "ORDER BY \"payMethodId\"",
                 {kCreditType, kCreditWord, kCardMarker, kCashMarker});
  } catch (const core::Error&) {
    // A read that fails leaves the document without a method, as no match does.
    id = 0;
  }
  // A failed read and an empty result both arrive here as 0 and give the same code.
  if (id <= 0) throw core::Error::coded(codes::kPaymentMethodRequired);
  return id;
}

int64_t pickPreferredPaymentMethodID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> preferred) {
  if (preferred && *preferred > 0) {
    // This read stands outside the try block below, so a database failure reaches the caller and
    // is not mistaken for an invalid method.
    if (liveRowExists(ctx, tx,
                      "SELECT 1 AS \"n\" FROM \"paymentMethod\" WHERE \"payMethodId\" = ? "
                      "AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                      *preferred)) {
      return *preferred;
    }
    throw core::Error::coded(codes::kInvalidPaymentMethod);
  }
  // Reached only without a usable preferred id. Either the type or the name is enough, and the
  // lowest matching id wins.
  int64_t id = 0;
  try {
    id = firstID(ctx, tx,
                 "SELECT FIRST 1 \"payMethodId\" AS \"id\" FROM \"paymentMethod\" "
                 "WHERE \"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND (UPPER(COALESCE(\"payMethodType\", '')) CONTAINING CAST(? AS VARCHAR(64)) "
                 "OR COALESCE(\"payMethodTxt\", '') CONTAINING CAST(? AS VARCHAR(64))) "
                 "ORDER BY \"payMethodId\"",
                 {kCashMarker, kCashWord});
  } catch (const core::Error&) {
    id = 0;
  }
  if (id <= 0) throw core::Error::coded(codes::kPaymentMethodRequired);
  return id;
}

}  // namespace qorvan::handler
