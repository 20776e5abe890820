#pragma once
// The branch a document list is limited to: the query's "branchId" (for a
// session bound to a branch the rights stage has set it to that branch).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/querier.hpp"
#include "db/value.hpp"

#include "http/request.hpp"

namespace qorvan::handler {

class Work;

// A positive "branchId" of the query that an INTEGER holds, else nothing.
std::optional<int64_t> listBranchFilter(const http::Ctx& c);

// The branch the request is bound to (the value "branchId" that the branch
// stages set), or nothing.
std::optional<int64_t> requestBranchScope(const http::Ctx& c);
// 403 "branchScopeMismatch" when the request is bound to a branch and the
// document's branch (one above 0) is another.
void refuseOtherBranchDocument(const http::Ctx& c, std::optional<int64_t> documentBranch);

// For a list of documents whose branch is that of the row of viaTable their
// column names (viaTable + "Id", its branch viaTable + "BranchId"): with a
// branch filter, the condition (rows naming none pass) and the branch
// appended to params; without one, nothing.
std::string branchViaFilterSQL(const http::Ctx& c, std::string_view column, std::string_view viaTable,
                               std::vector<db::Value>& params);
// The same on the request's Work: a viaTable not made yet holds no branch's
// row, so only the rows that name none are listed.
std::string branchViaFilterSQL(const Work& w, std::string_view column, std::string_view viaTable,
                               std::vector<db::Value>& params);

// The same two tables away: column names rows of throughTable whose
// throughColumn names the rows of viaTable.
std::string branchThroughFilterSQL(const http::Ctx& c, std::string_view column, std::string_view throughTable,
                                   std::string_view throughColumn, std::string_view viaTable,
                                   std::vector<db::Value>& params);
std::string branchThroughFilterSQL(const Work& w, std::string_view column, std::string_view throughTable,
                                   std::string_view throughColumn, std::string_view viaTable,
                                   std::vector<db::Value>& params);

}  // namespace qorvan::handler
