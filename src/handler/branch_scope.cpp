/*
 * Keeps two branches apart: the one a list asks for in its query, which narrows the list through
 * SQL, and the one the request is bound to in its locals, which refuses documents of another. The
 * SQL builders return either nothing or a condition that begins with AND, so the caller's
 * statement needs its WHERE already. They push the value for their placeholder as they go, so text
 * and parameters must be added in the same order.
 */
#include "handler/branch_scope.hpp"

#include <limits>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {

std::optional<int64_t> listBranchFilter(const http::Ctx& c) {
  const auto raw = c.req().query_param("branchId");
  if (!raw) return std::nullopt;
  const auto n = core::text::parse_int64(core::text::trim_space(*raw));
  // A value out of range means no filter rather than an empty list: "0", "-3" and "2147483648" all
  // list every branch.
  if (!n || *n <= 0 || *n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return n;
}

std::optional<int64_t> requestBranchScope(const http::Ctx& c) {
  const int64_t* b = c.local<int64_t>("branchId");
  if (!b || *b <= 0) return std::nullopt;
  return *b;
}

void refuseOtherBranchDocument(const http::Ctx& c, std::optional<int64_t> documentBranch) {
  const auto bound = requestBranchScope(c);
  // Refuses only when both branches are known: bound to 3, a document of 5 throws, while one with
  // no branch or with 0 passes.
  if (bound && documentBranch && *documentBranch > 0 && *documentBranch != *bound) {
    throw core::Error::refusal(codes::kBranchScopeMismatch);
  }
}

std::string branchViaFilterSQL(const http::Ctx& c, std::string_view column, std::string_view viaTable,
                               std::vector<db::Value>& params) {
  const auto branch = listBranchFilter(c);
  if (!branch) return {};
  // The column names are made from the table name: "Store" gives "StoreId" and "StoreBranchId". A
  // table named otherwise cannot be used here.
  const std::string via(viaTable);
  params.emplace_back(*branch);
  // A row that names none, or names one without a branch, is everybody's,
  // as the rights stage lets anybody open it.
  const std::string col(column), branchCol = db::quote_ident(via + "BranchId");
  return " AND (" + col + " IS NULL OR " + col + " IN (SELECT " + db::quote_ident(via + "Id") + " FROM " +
         db::quote_ident(via) + " WHERE " + branchCol + " = ? OR " + branchCol + " IS NULL))";
}

std::string branchThroughFilterSQL(const http::Ctx& c, std::string_view column, std::string_view throughTable,
                                   std::string_view throughColumn, std::string_view viaTable,
                                   std::vector<db::Value>& params) {
  const auto branch = listBranchFilter(c);
  if (!branch) return {};
  const std::string via(viaTable), through(throughTable), col(column);
  params.emplace_back(*branch);
  // As above, a row that names none is everybody's.
  return " AND (" + col + " IS NULL OR " + col + " IN (SELECT t." + db::quote_ident(through + "Id") + " FROM " +
         db::quote_ident(through) + " t JOIN " + db::quote_ident(via) + " v ON v." + db::quote_ident(via + "Id") +
         " = t." + db::quote_ident(std::string(throughColumn)) + " WHERE v." + db::quote_ident(via + "BranchId") +
         " = ? OR v." + db::quote_ident(via + "BranchId") + " IS NULL))";
}

std::string branchViaFilterSQL(const Work& w, std::string_view column, std::string_view viaTable,
                               std::vector<db::Value>& params) {
  // Asked first, so that a request without a filter costs no schema lookup.
  if (!listBranchFilter(w.http())) return {};
  // A statement that names a missing table would fail as a whole. Without the table only rows that
  // name none are kept, and no parameter is pushed, as this condition has no placeholder.
  if (!db::tableExists(w.ctx(), w.db(), viaTable)) return " AND " + std::string(column) + " IS NULL";
  return branchViaFilterSQL(w.http(), column, viaTable, params);
}

std::string branchThroughFilterSQL(const Work& w, std::string_view column, std::string_view throughTable,
                                   std::string_view throughColumn, std::string_view viaTable,
                                   std::vector<db::Value>& params) {
  if (!listBranchFilter(w.http())) return {};
  // The join names both tables, so one missing is enough to take the short condition.
  if (!db::tableExists(w.ctx(), w.db(), throughTable) || !db::tableExists(w.ctx(), w.db(), viaTable))
    return " AND " + std::string(column) + " IS NULL";
  return branchThroughFilterSQL(w.http(), column, throughTable, throughColumn, viaTable, params);
}

}  // namespace qorvan::handler
