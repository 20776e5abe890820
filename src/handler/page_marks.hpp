#pragma once
// Page marks: the sort key and id of the row at every kPageMarkEvery-th
// position of a sorted list, kept in memory per database handle, so that a
// page far down walks from the nearest mark before it instead of from the
// first row. A list's marks hold only under the count of changes they were
// taken under (a kept count of changes every process's writes move), read
// in the page's own snapshot: a snapshot that reads the same count sees the
// same rows in the same order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/value.hpp"

namespace qorvan::handler {

inline constexpr int64_t kPageMarkEvery = 256;

struct PageMark {
  int64_t at = 0;  // the row's position in the list, from 0
  db::Value key;   // its sort key (never NULL)
  int64_t id = 0;
};

// The mark of list kept under changes nearest at or before offset (never
// the first row's), or none.
std::optional<PageMark> nearestPageMark(const db::Tx& tx, const std::string& list, int64_t changes, int64_t offset);

// Keeps marks of list taken under changes; marks under another count are
// dropped when changes is greater, and these are dropped when it is less.
void keepPageMarks(const db::Tx& tx, const std::string& list, int64_t changes, std::vector<PageMark> marks);

// The marks kept of every list (tests).
size_t pageMarksKept();

}  // namespace qorvan::handler
