#pragma once
// The row counts of a list kept as insert-only rows, so that a list page
// reads its total instead of counting every row of its filter. A trigger on
// the listed table adds a row of +1 or -1 per change of a counted row (an
// insert, a deletion, a move between keys) in the writer's own transaction,
// so no row is updated by every writer. A base row per list, written once
// when the trigger stands and the writers older than it have ended, holds
// what the rows already there counted. A read sums the rows of its keys; a
// background fold replaces settled rows by their sums per key.
//
// Keys are the filters a list screen uses most (a branch, a status); a
// filter they do not cover is counted as before.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/background_tasks.hpp"

namespace qorvan::handler {

// An id key that the listed row reaches through another table (the branch
// of a document the row belongs to): the row's idKey column holds that
// table's key. A second trigger moves the rows' counts when the id changes
// there, and takes the rows' locks so a writer of them waits for the move.
struct KeptCountVia {
  std::string table;     // the table that holds the id
  std::string key;       // its key column
  std::string idColumn;  // its integer column that is the key kept apart
};

struct KeptCount {
  std::string list;                 // the list's name in the count table, also the trigger's prefix
  std::string table;                // the listed table
  std::string counted;              // SQL condition on the row {0} (OLD, NEW or an alias): the row is counted
  std::string idKey;                // an integer column (a branch) kept apart, or empty
  std::string textKey;              // a text column (a status) kept apart, or empty
  std::optional<KeptCountVia> via;  // idKey names a row of it, whose idColumn is kept apart
  std::string textNull;             // the word a NULL text key is kept under, or empty
  // Not empty: the text key is this SQL text of the row {0} (textKey then
  // only tells that one is kept), over textKeyColumns: an update that
  // leaves them all leaves the key.
  std::string textKeySQL;
  std::vector<std::string> textKeyColumns;
  // Not empty: the list counts changes instead of rows, with no keys. Every
  // insert and delete adds 1, and so does an update of one of these
  // columns; the count never falls, so a snapshot that reads the same count
  // as an earlier one saw no change committed since. With `counted`, only
  // changes of rows counted before or after them add.
  std::vector<std::string> changedBy;
};

// The count and base tables, the trigger, and the base when it can be
// written now (else a later settle writes it). DDL, before any
// transaction; once per database. The listed table must exist.
// baseWait bounds the wait for older writers before the base is written.
void ensureKeptCount(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const KeptCount& k,
                     std::chrono::seconds baseWait = std::chrono::seconds(2));

// While one stands on a thread, ensureKeptCount writes a base only where no
// writer older than its trigger is open, without waiting: a server's start
// beside another's does not wait out the other's writers, and a later
// settle writes the base.
class NoBaseWaits {
 public:
  NoBaseWaits();
  ~NoBaseWaits();
  NoBaseWaits(const NoBaseWaits&) = delete;
  NoBaseWaits& operator=(const NoBaseWaits&) = delete;

 private:
  bool was_;
};

// Makes a table of counts once, under the table's schema turn. DDL.
void createCountTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                      std::string_view ddl);

// The condition on "keptCount" that reads the rows of list alone (of its id
// keys alone: keyedOnly), its values added to args. The list's name alone
// would walk the index over the rows of every list whose name starts with
// it (a list's count of changes beside its count).
std::string keptCountRowsOf(std::vector<db::Value>& args, const std::string& list, bool keyedOnly = false);

// Which keys a read narrows to; nullopt leaves that key open.
struct KeptCountKeys {
  std::optional<int64_t> id;
  std::optional<std::string> text;
};

// The counted rows of the keys as the transaction sees them; nullopt before
// the base is written (the caller counts). due tells that a base or a fold
// is due (settleKeptCountLater).
std::optional<int64_t> keptCountTx(const core::Context& ctx, const db::Querier& q, const KeptCount& k,
                                   const KeptCountKeys& keys, bool* due);

// The counted rows per id key (a row without the key under nullopt), as the
// transaction sees them, of the text key when given; nullopt before the
// base is written or for a count that keeps no such key.
std::optional<std::map<std::optional<int64_t>, int64_t>> keptCountsByIdTx(
    const core::Context& ctx, const db::Querier& q, const KeptCount& k, bool* due,
    const std::optional<std::string>& text = std::nullopt);

// Whether the count keeps rows of more than n id keys: a probe before
// reading them all.
bool keptCountKeysExceed(const core::Context& ctx, const db::Querier& q, const KeptCount& k, int64_t n);

// The counted rows per text key that has any, in the order the database
// sorts the texts (a row without the key, first); nullopt as
// keptCountsByIdTx. With id: of that id key alone (nullopt for a count that
// keeps none).
std::optional<std::vector<std::pair<std::optional<std::string>, int64_t>>> keptCountsByTextTx(
    const core::Context& ctx, const db::Querier& q, const KeptCount& k, bool* due,
    const std::optional<int64_t>& id = std::nullopt);

// Writes the base if it is missing (waiting up to baseWait for older
// writers) and folds the settled rows when there are more than foldAbove;
// true when something was done.
bool settleKeptCount(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const KeptCount& k,
                     int64_t foldAbove = 64, std::chrono::milliseconds baseWait = std::chrono::seconds(10));
void settleKeptCountLater(const core::Context& ctx, BackgroundTasks& tasks, const std::shared_ptr<db::Database>& db,
                          const KeptCount& k);

// Whether a filtered page reads sooner down its order's index, testing each
// row in turn, than by reading and sorting every match: the rows walked to
// the page's end (upTo rows into the matches, `matches` of `rows` kept
// rows) stay few on average. nullopt rows (no base yet): false.
bool pageWalkStaysShort(int64_t upTo, int64_t matches, std::optional<int64_t> rows);

}  // namespace qorvan::handler
