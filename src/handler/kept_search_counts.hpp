#pragma once
// Exact counts of a search that most rows match ("10" in a catalogue of
// numbered items), kept so that a list page does not read every match to
// give its total.
//
// A kept key holds the owners that matched it when it was last folded, and
// their number, up to a touch id. Triggers on the text index's sources log
// the owner of every write that may change a match (a searched text, a
// watched column, an insert or a deletion) in the writer's own transaction.
// A read, in one snapshot, takes the kept number, less the kept matches of
// the owners touched after the key's touch id, plus those of them that match
// now; so it is exact whatever writers did since (one owner and its other
// rows written at once, rollbacks, deletions). A fold, in the background,
// waits until every touch up to an id is committed or gone, and brings the
// kept owners of the touched ones up to date. A key is first made the same
// way, once the writers older than its touch id have ended, so rows written
// before are counted once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/background_tasks.hpp"

namespace qorvan::handler {

// A table whose rows the owners name (an owner column holding its id): a
// write that may change a match logs every owner naming the row.
struct SearchTouchesNamed {
  std::string table, idColumn;
  std::vector<std::string> columns;  // its columns the counted conditions read
  std::string ownerColumn;           // the owner table's column naming it
  // Or a condition on the owners "o" naming it through another table, {0}
  // the row's id column (OLD. or NEW.).
  std::string owners;
};

// The log of the owners touched by writes to a text index's sources and to
// the tables after them; the first source is the owner table itself.
struct SearchTouches {
  std::string name;  // the log's name, also the triggers' prefix
  // The log's table: a log of its own keeps a read from passing another
  // log's rows.
  std::string table = "keptSearchTouch";
  // None: a new key reads every owner row once (a table whose writers would
  // pay too much for the index's rows).
  const db::TextSearchIndex* index = nullptr;
  std::vector<std::string> watched;  // owner columns the counted conditions read
  // Tables after the index's sources whose rows name an owner and whose
  // columns a group's condition reads.
  std::vector<db::TextSearchSource> also;
  std::vector<SearchTouchesNamed> named;
};

struct KeptSearchCount {
  std::string list;  // the count's name
  const SearchTouches* touches = nullptr;
  std::string counted;   // SQL condition on the owner row "i": it is listed
  std::string contains;  // SQL condition on "i": it matches; each ? takes the search
  int containsParams = 0;
  // An integer column of "i" (a branch) a key may be narrowed to, or empty;
  // the touches' watched columns hold it.
  std::string group;
  // Or a condition on "i" whose one ? takes the group (a row of another
  // table naming the owner); the touches' other tables hold what it reads.
  std::string groupCondition;
  // Matches from which a search is worth keeping.
  int64_t denseMatches = 1000;
  // Keys of one character too (the index holds every position, so its key
  // names the matches as a longer one does): a list whose one-character
  // search would else read every row for its count.
  bool oneCharacter = false;
};

// The count of the owners (rows of "i") counted whose searched columns, the
// first source's (the index's, else the first other table's), contain the
// search; their branch or other group column, when given.
KeptSearchCount containingSearchCount(std::string list, const SearchTouches& touches, std::string counted,
                                      std::string group = {});

// The log, key and match tables and the triggers of touches. DDL, before any
// transaction; once per database. The index's tables must exist.
void ensureSearchTouches(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const SearchTouches& t);
// Makes the owner table's trigger of the log again in one statement (it
// replaces the trigger in place: no write of another process goes unlogged),
// for a log whose watched columns grew. DDL.
void remakeSearchTouchesOwnerTrigger(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     const SearchTouches& t);

// Drops the touches of a log that no key reads yet (the writes of a seed or
// an import since its triggers were made), once the writers older than them
// have ended: a first search then reads few, and its key makes no long
// deletion. For a server's start, whose warm-up made the triggers; a
// failure is logged. The wait for older writers is short where it holds
// back a server's start.
void dropUnreadSearchTouches(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const SearchTouches& t,
                             std::chrono::milliseconds wait = std::chrono::seconds(10));

// The owners matching search as the transaction (a snapshot) sees them, when
// its key is kept (in group, when given); nullopt: the caller counts. due
// tells that a fold is due.
std::optional<int64_t> keptSearchCountTx(const core::Context& ctx, db::Tx& tx, const KeptSearchCount& k,
                                         std::string_view search, bool* due,
                                         std::optional<int64_t> group = std::nullopt);

// Whether a search the caller counted (matches) is worth keeping.
bool searchCountWorthKeeping(std::string_view search, int64_t matches);
bool searchCountWorthKeeping(const KeptSearchCount& k, std::string_view search, int64_t matches);
// Whether the search has a key of k's at all.
bool searchCanBeKept(const KeptSearchCount& k, std::string_view search);

// A count a list made itself of a search with no key yet (its key is made
// in the background, seconds over many rows), kept in this process under
// the log's mark: the touches after the log's keys, which move with every
// write the log tells of and with each fold. Read the mark (countedSearchTx)
// in the transaction before counting, and keep the count (keepCountedSearchTx)
// where the key is asked for: the requests until the key stands answer from
// memory while the mark holds, and count again once it moves. A search is
// marked from its second count on, or its first in a snapshot transaction
// (the mark read after the count is the one it saw); due tells that a fold
// is due.
std::optional<int64_t> countedSearchTx(const core::Context& ctx, db::Tx& tx, const KeptSearchCount& k,
                                       std::string_view search, bool* due, std::optional<int64_t> group = std::nullopt);
void keepCountedSearchTx(const core::Context& ctx, db::Tx& tx, const KeptSearchCount& k, std::string_view search,
                         int64_t matches, std::optional<int64_t> group = std::nullopt);

// The log's mark as a snapshot transaction sees it (nullopt in another, or
// where there is none to read), for what a list keeps in memory of its
// matches beside the counts above: it holds while the mark stays. toKeep:
// also nullopt while the log's triggers do not all stand.
struct SearchTouchMark {
  std::string database, mark;
};
std::optional<SearchTouchMark> searchTouchMarkTx(const core::Context& ctx, db::Tx& tx, const KeptSearchCount& k,
                                                 bool toKeep);

// Makes the key of search in group (when given and not kept yet) and folds
// the touched owners into the list's keys, every group's; true when
// something was done.
bool settleKeptSearchCount(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const KeptSearchCount& k,
                           std::optional<std::string> search = std::nullopt,
                           std::optional<int64_t> group = std::nullopt);
void settleKeptSearchCountLater(const core::Context& ctx, BackgroundTasks& tasks,
                                const std::shared_ptr<db::Database>& db, const KeptSearchCount& k,
                                std::optional<std::string> search = std::nullopt,
                                std::optional<int64_t> group = std::nullopt);

}  // namespace qorvan::handler
