/*
 * Checks referenced ids against live rows and picks default rows for documents. The reference
 * checks rest on a mutex-guarded map from table name to schema routine: a check runs the routine
 * plugged in for its table, asks whether the table exists, and only then counts live rows. A miss
 * at either step becomes the error code of that reference. The currency and payment method picks
 * query their tables directly and never touch the map. Plug the routines in before the first
 * check, because a check made earlier runs without them.
 */
#include "http/handlers/reference_checks.hpp"

#include <map>
#include <mutex>
#include <string>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"

namespace qorvan::http {
namespace {

// Payment-method words as the data carries them.
constexpr const char* kCreditType = "\xD8\xA2\xD8\xAC\xD9\x84 (Credit)";  // "آجل (Credit)"
constexpr const char* kCreditWord = "\xD8\xA2\xD8\xAC\xD9\x84";           // "آجل"
constexpr const char* kCashWord = "\xD9\x86\xD9\x82\xD8\xAF";             // "نقد"
// Matched against UPPER(type) in the queries below, so keep both markers in upper case.
constexpr const char* kCardMarker = "CARD";
constexpr const char* kCashMarker = "CASH";

// The statement decides what counts as live; it must take the id as its only parameter and name
// its count "n".
bool liveRowExists(const core::Context& ctx, const std::shared_ptr<db::Database>& database, std::string_view sql,
                   int64_t id) {
  auto row = database->query_row(ctx, sql, {id});
  return row && row->get_int64("n") > 0;
}

// The key set is fixed here and slots start empty, so registering an unknown table name fails at
// once instead of storing a routine no check would run. The transparent comparator lets a
// string_view be looked up without building a string.
struct EnsureSlots {
  std::mutex mu;
  std::map<std::string, ReferenceEnsureFunc, std::less<>> byTable{
      {"branch", {}},      {"warehouse", {}},  {"department", {}}, {"account", {}},
      {"accountCard", {}}, {"costCenter", {}}, {"currency", {}},   {"tax", {}}};
};
// A function-local static is built on first use, so registration does not depend on the
// initialisation order of other files.
EnsureSlots& ensureSlots() {
  static EnsureSlots s;
  return s;
}

std::optional<int64_t> validateRef(const core::Context& ctx, const std::shared_ptr<db::Database>& database,
                                   std::optional<int64_t> id, std::string_view table, std::string_view sql,
                                   std::string_view err) {
  // No id means no reference, so this returns before any schema routine or query runs.
  if (!id || *id <= 0) return std::nullopt;
  // The order matters: counting in a table that does not exist would raise a database error, while
  // this way the caller gets its own code from the throw below.
  if (referenceTableReady(ctx, database, table) && liveRowExists(ctx, database, sql, *id)) return id;
  throw core::Error(std::string(err));
}

// The first id the query reads, or 0 for no row or a NULL.
int64_t firstID(const core::Context& ctx, const std::shared_ptr<db::Database>& database, std::string_view sql,
                db::Params params = {}) {
  auto row = database->query_row(ctx, sql, params);
  if (!row || row->is_null("id")) return 0;
  return row->get_int64("id");
}

}  // namespace

void setReferenceCheckEnsure(std::string_view table, ReferenceEnsureFunc ensure) {
  auto& s = ensureSlots();
  std::lock_guard lk(s.mu);
  auto it = s.byTable.find(table);
  if (it == s.byTable.end()) throw core::errorf("no reference check reads table {}", table);
  it->second = std::move(ensure);
}

bool referenceTableReady(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table) {
  // The routine is copied under the lock and called after its release. A slow routine then does
  // not block other checks, and one that calls back into this function does not lock the same
  // non-recursive mutex twice.
  ReferenceEnsureFunc ensure;
  {
    auto& s = ensureSlots();
    std::lock_guard lk(s.mu);
    if (auto it = s.byTable.find(table); it != s.byTable.end()) ensure = it->second;
  }
  // Nothing here remembers an earlier run, so the routine runs again on each check. A table
  // without a slot, or with an empty one, goes straight to the existence test.
  if (ensure) ensure(ctx, db);
  return db::tableExists(ctx, db, table);
}

// IS DISTINCT FROM TRUE treats a null deleted flag as live; a plain comparison with FALSE would
// drop those rows.
std::optional<int64_t> validateBranchRef(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                         std::optional<int64_t> id) {
  return validateRef(ctx, db, id, "branch",
                     "SELECT COUNT(*) AS \"n\" FROM \"branch\" WHERE \"branchId\" = ? "
                     "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                     ErrInvalidBranch);
}

std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                            std::optional<int64_t> id) {
  return validateRef(ctx, db, id, "warehouse",
                     "SELECT COUNT(*) AS \"n\" FROM \"warehouse\" WHERE \"warehouseId\" = ? "
                     "AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                     ErrInvalidWarehouse);
}

std::optional<int64_t> validateRequiredBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              std::optional<int64_t> id) {
  // Tested here first because validateBranchRef answers a missing id with an empty value, not an
  // error.
  if (!id || *id <= 0) throw core::Error(std::string(ErrInvalidBranch));
  return validateBranchRef(ctx, db, id);
}

int64_t pickDefaultCurrencyID(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // There is no catch around this read, so a database error reaches the caller unchanged, unlike
  // in the payment method searches below.
  auto row = db->query_row(ctx,
                           "SELECT FIRST 1 \"currencyId\" AS \"id\" FROM \"currency\" "
                           "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"currencyId\"");
  if (!row) throw core::Error(std::string(ErrNoRows));
  return row->get_int64("id");
}

// The four parameters bind in the order of the question marks. COALESCE keeps rows with a null
// type in play, since NOT CONTAINING on a null is neither true nor false. For example, a method
// with a null type and "آجل" in its name is taken, while the same name with type "Card" is passed
// over.
int64_t pickCreditPaymentMethodID(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  int64_t id = 0;
  try {
    id = firstID(ctx, db,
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
  if (id <= 0) throw core::Error(std::string(ErrPaymentMethodRequired));
  return id;
}

int64_t pickPreferredPaymentMethodID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     std::optional<int64_t> preferred) {
  if (preferred && *preferred > 0) {
    if (liveRowExists(ctx, db,
                      "SELECT COUNT(*) AS \"n\" FROM \"paymentMethod\" WHERE \"payMethodId\" = ? "
                      "AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                      *preferred)) {
      return *preferred;
    }
    // A preferred id that is not live ends here; it never falls back to the cash search below.
    throw core::Error(std::string(ErrInvalidPaymentMethod));
  }
  // Reached for no preferred id or one of 0 or less. Either test is enough here, so a method named
  // with "نقد" qualifies even if its type contains CARD.
  int64_t id = 0;
  try {
    id = firstID(ctx, db,
                 "SELECT FIRST 1 \"payMethodId\" AS \"id\" FROM \"paymentMethod\" "
                 "WHERE \"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND (UPPER(COALESCE(\"payMethodType\", '')) CONTAINING CAST(? AS VARCHAR(64)) "
                 "OR COALESCE(\"payMethodTxt\", '') CONTAINING CAST(? AS VARCHAR(64))) "
                 "ORDER BY \"payMethodId\"",
                 {kCashMarker, kCashWord});
  } catch (const core::Error&) {
    // A failed read and an empty result both end as 0, so the single test below reports them
    // alike.
    id = 0;
  }
  if (id <= 0) throw core::Error(std::string(ErrPaymentMethodRequired));
  return id;
}

}  // namespace qorvan::http
