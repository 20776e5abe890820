#include "handler/reference_checks.hpp"

#include <fmt/format.h>

#include <string>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {
namespace {

// Payment-method words as the data carries them.
constexpr const char* kCreditType = "\xD8\xA2\xD8\xAC\xD9\x84 (Credit)";  // "آجل (Credit)"
constexpr const char* kCreditWord = "\xD8\xA2\xD8\xAC\xD9\x84";           // "آجل"
constexpr const char* kCashWord = "\xD9\x86\xD9\x82\xD8\xAF";             // "نقد"
constexpr const char* kCardMarker = "CARD";
constexpr const char* kCashMarker = "CASH";

bool liveRowExists(const core::Context& ctx, db::Tx& tx, std::string_view sql,
                   int64_t id) {
  auto row = tx.query_row(ctx, sql, {id});
  return row && row->get_int64("n") > 0;
}

bool knownTable(std::string_view table) {
  for (auto t : kReferenceTables) {
    if (t == table) return true;
  }
  return false;
}

std::optional<int64_t> validateRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id,
                                   std::string_view table, std::string_view sql, std::string_view err) {
  if (!id || *id <= 0) return std::nullopt;
  if (referenceTableExists(ctx, tx, table) && liveRowExists(ctx, tx, sql, *id)) return id;
  throw core::Error::coded(std::string(err));
}

// The first id the query reads, or 0 for no row or a NULL.
int64_t firstID(const core::Context& ctx, db::Tx& tx, std::string_view sql,
                db::Params params = {}) {
  auto row = tx.query_row(ctx, sql, params);
  if (!row || row->is_null("id")) return 0;
  return row->get_int64("id");
}

}  // namespace

void ReferenceEnsures::plug(const std::vector<ReferenceEnsure>& ensures) {
  std::map<std::string, EnsureFn, std::less<>> byTable;
  for (const auto& e : ensures) {
    if (!knownTable(e.check)) throw core::errorf("no reference check reads table {}", e.check);
    byTable[e.check] = e.ensure;
  }
  std::lock_guard lk(mu_);
  byTable_ = std::move(byTable);
  ++plugs_;
}

std::string ReferenceEnsures::memoKey() const {
  std::lock_guard lk(mu_);
  return fmt::format("{}#{}", static_cast<const void*>(this), plugs_);
}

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

bool referenceTableExists(const core::Context& ctx, db::Tx& tx, std::string_view table) {
  // The names are short and quoted: stored as written. A failed read is the
  // caller's failure, not an absent table.
  return db::rememberedTxAnswer(ctx, tx, "referenceTableExists\x1f" + std::string(table), [&]() -> std::optional<int64_t> {
           auto row = tx.query_row(
               ctx, "SELECT COUNT(*) AS \"n\" FROM RDB$RELATIONS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) = ?",
               {std::string(table)});
           return row && row->get_int64("n") > 0 ? 1 : 0;
         }) != 0;
}

std::optional<int64_t> validateBranchRef(const core::Context& ctx, db::Tx& tx,
                                         std::optional<int64_t> id) {
  return validateRef(ctx, tx, id, "branch",
                     "SELECT COUNT(*) AS \"n\" FROM \"branch\" WHERE \"branchId\" = ? "
                     "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                     ErrInvalidBranch);
}

std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, db::Tx& tx,
                                            std::optional<int64_t> id) {
  if (!id || *id <= 0) return std::nullopt;
  // The lines of one document name their warehouses from the memo.
  if (referenceTableExists(ctx, tx, "warehouse") && db::liveRowOf(ctx, tx, "warehouse", "\"warehouseId\"", *id)) {
    return id;
  }
  throw core::Error::coded(std::string(ErrInvalidWarehouse));
}

int64_t validateRequiredBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) throw core::Error::coded(std::string(ErrInvalidBranch));
  return *validateBranchRef(ctx, tx, id);
}

int64_t pickDefaultCurrencyID(const core::Context& ctx, db::Tx& tx) {
  auto row = tx.query_row(ctx,
                           "SELECT FIRST 1 \"currencyId\" AS \"id\" FROM \"currency\" "
                           "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"currencyId\"");
  if (!row) throw core::Error(std::string(ErrNoRows));
  return row->get_int64("id");
}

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
  if (id <= 0) throw core::Error::coded(std::string(ErrPaymentMethodRequired));
  return id;
}

int64_t pickPreferredPaymentMethodID(const core::Context& ctx, db::Tx& tx,
                                     std::optional<int64_t> preferred) {
  if (preferred && *preferred > 0) {
    if (liveRowExists(ctx, tx,
                      "SELECT COUNT(*) AS \"n\" FROM \"paymentMethod\" WHERE \"payMethodId\" = ? "
                      "AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                      *preferred)) {
      return *preferred;
    }
    throw core::Error::coded(std::string(ErrInvalidPaymentMethod));
  }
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
  if (id <= 0) throw core::Error::coded(std::string(ErrPaymentMethodRequired));
  return id;
}

}  // namespace qorvan::handler
