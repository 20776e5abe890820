#pragma once
// The SKIP of a page in a statement's text.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "http/lists/list_query.hpp"

namespace qorvan::http {

// listOffset held to the INTEGER range: ids are INTEGER, so no table holds
// more rows and the clamped value still answers the empty page, where a
// larger literal would be no SQL at all.
inline int64_t listSkip(const ListQuery& q) {
  return std::min<int64_t>(listOffset(q), std::numeric_limits<int32_t>::max());
}

}  // namespace qorvan::http
