#pragma once
// The owners a text search index names, read from the index alone.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"

namespace qorvan::db {

// The owners (each once) of the kept texts that start with the search's
// key, read from the index alone, in id order (desc: the other way).
std::vector<int64_t> textSearchOwnerIds(const core::Context& ctx, Tx& tx, const TextSearchIndex& index,
                                        std::string_view search, bool desc = false);

}  // namespace qorvan::db
