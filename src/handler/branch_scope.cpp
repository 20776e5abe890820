#include "handler/branch_scope.hpp"

#include <limits>

#include "core/text.hpp"

namespace qorvan::handler {

std::optional<int64_t> listBranchFilter(const http::Ctx& c) {
  const auto raw = c.req().query_param("branchId");
  if (!raw) return std::nullopt;
  const auto n = core::text::parse_int64(core::text::trim_space(*raw));
  if (!n || *n <= 0 || *n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return n;
}

}  // namespace qorvan::handler
