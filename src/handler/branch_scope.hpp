#pragma once
// The branch a document list is limited to: the query's "branchId" (for a
// session bound to a branch the rights stage has set it to that branch).
#include <cstdint>
#include <optional>

#include "http/request.hpp"

namespace qorvan::handler {

// A positive "branchId" of the query that an INTEGER holds, else nothing.
std::optional<int64_t> listBranchFilter(const http::Ctx& c);

}  // namespace qorvan::handler
