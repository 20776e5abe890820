#pragma once
// Kept sums held as insert-only rows (one row per change) are folded now and
// then: the settled rows of each key are replaced by one row of their sums.
// One statement walks the rows once and deletes each row as it adds it in,
// so a row that commits while a fold runs is either folded or left whole:
// a sum and a delete in two statements would delete, unsummed, a row that
// committed between them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

struct KeptRowsFold {
  std::string_view table;              // the insert-only table
  std::string_view id;                 // its identity column
  std::vector<std::string_view> keys;  // the columns a sum is kept per
  std::vector<std::string_view> sums;  // the columns summed; NULL adds nothing
  std::string_view only;               // when set, only rows whose column...
  int64_t onlyValue = 0;               // ...holds this value
  // When a key keeps its row, a PSQL condition on it (:p0, :p1, ... in the
  // order of keys); by default, when a sum is not zero.
  std::string_view keep;
};

// Replaces the rows of f.table with an id up to upTo by one row per key of
// their sums (none where the key is not kept); the number of rows folded.
int64_t foldKeptRowsTx(const core::Context& ctx, Tx& tx, const KeptRowsFold& f, int64_t upTo);

}  // namespace qorvan::db
