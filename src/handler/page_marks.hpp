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

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/value.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::handler {

inline constexpr int64_t kPageMarkEvery = 256;

struct PageMark {
  int64_t at = 0;  // the row's position in the list, from 0
  db::Value key;   // its sort key (NULL only as runAt's, below, descending)
  int64_t id = 0;
  int64_t runAt = 0;  // lists read from a key's first row: where its run starts
  db::Value tie;      // lists ordered by ties after the key: the row's first tie key
};

// The mark of list kept under changes nearest at or before offset (never
// the first row's), or none.
std::optional<PageMark> nearestPageMark(const db::Tx& tx, const std::string& list, int64_t changes, int64_t offset);

// Keeps marks of list taken under changes; marks under another count are
// dropped when changes is greater, and these are dropped when it is less.
void keepPageMarks(const db::Tx& tx, const std::string& list, int64_t changes, std::vector<PageMark> marks);

// A list whose page is SELECT FIRST ? SKIP ? of its ids in its key's order,
// ties as its plan gives them. Its marks hold the first position of their
// key's run, so a page reads from that key on (an inclusive bound: Firebird
// 3 reads the records of a key it is told to pass over) in the same order
// as from the first row, whatever order equal keys take.
struct RunMarkedList {
  std::string list;  // the list, its filter and order
  // The counts of changes of every row it reads (none falls, so an equal
  // sum is equal counts).
  std::vector<const KeptCount*> changes;
  std::string select;  // "SELECT FIRST ? SKIP ? <key>, <id> FROM ... WHERE <conditions>"
  std::string key;     // the key's SQL
  std::string order;   // " ORDER BY ..." as the list's own page
  bool desc = false;
  std::vector<db::Value> params;  // the conditions'
};

// What a page asks and is told of its marks.
struct RunMarksAsk {
  bool walkFar = false;               // walk from the nearest mark however far
  std::vector<const KeptCount*> due;  // counts of changes that want settling
  std::optional<RunMarkedList> walk;  // no mark near: a walk would keep them
};

// The ids of rows skip.. skip+take of the list, read from the nearest mark
// before skip and keeping the marks passed; none when the count of changes
// has no base yet or no mark is near (the caller reads from the first row).
std::optional<std::vector<int64_t>> runMarkedPageIds(const core::Context& ctx, db::Tx& tx, const RunMarkedList& l,
                                                     int64_t skip, int64_t take, RunMarksAsk& ask);

// The counts the page found due settled, and the whole list it asked for
// walked from its nearest mark, in the background, in a snapshot of its
// own, keeping its marks; one walk per list at a time.
void runMarksAskedLater(const core::Context& ctx, BackgroundTasks& tasks, const std::shared_ptr<db::Database>& db,
                        const RunMarksAsk& ask);

// Whether the database sorts a and b as one key (texts pad with spaces): a
// walk that keeps marks of its own tells its runs apart by it.
bool samePageMarkKey(const db::Value& a, const db::Value& b);

// A text naming values, for a list's name among its marks.
std::string pageMarkKeyText(const std::vector<db::Value>& values);

// The marks kept of every list (tests).
size_t pageMarksKept();
// Every mark kept in memory dropped, as in a fresh process (tests).
void forgetPageMarks();

}  // namespace qorvan::handler
