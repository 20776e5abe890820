#include "auth/user_name_sort.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/settled_ids.hpp"
#include "handler/background_once.hpp"
#include "handler/kept_counts.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::auth {
namespace {

// One row per live user. The indexes on (name, id) and (name, -id), each
// both ways, give either order (ties by id ascending) and its reverse.
constexpr std::string_view kSortDDL =
    "CREATE TABLE \"userNameSort\" ("
    "\"userNameSortUserId\" BIGINT NOT NULL, "
    "\"userNameSortTxt\" VARCHAR(222) NOT NULL, "
    "\"userNameSortIdDown\" BIGINT NOT NULL, "
    "\"userNameSortOdd\" SMALLINT, "
    "CONSTRAINT \"PK_userNameSort\" PRIMARY KEY (\"userNameSortUserId\"))";
constexpr std::string_view kUpIndex =
    "CREATE INDEX \"IX_userNameSort_txt_id\" ON \"userNameSort\" (\"userNameSortTxt\", \"userNameSortUserId\")";
constexpr std::string_view kDownIndex =
    "CREATE DESCENDING INDEX \"IX_userNameSort_txt_down\" ON \"userNameSort\" (\"userNameSortTxt\", "
    "\"userNameSortIdDown\")";
constexpr std::string_view kUpReversedIndex =
    "CREATE DESCENDING INDEX \"IX_userNameSort_txt_id_desc\" ON \"userNameSort\" (\"userNameSortTxt\", "
    "\"userNameSortUserId\")";
constexpr std::string_view kDownReversedIndex =
    "CREATE INDEX \"IX_userNameSort_txt_down_asc\" ON \"userNameSort\" (\"userNameSortTxt\", "
    "\"userNameSortIdDown\")";
constexpr std::string_view kOddIndex = "CREATE INDEX \"IX_userNameSort_odd\" ON \"userNameSort\" (\"userNameSortOdd\")";
// An account's turn: written by a user's writer naming it and by the
// account's writer of its name, each before it reads the other side.
constexpr std::string_view kTurnDDL =
    "CREATE TABLE \"userNameSortTurn\" ("
    "\"userNameSortTurnAccountId\" BIGINT NOT NULL, "
    "CONSTRAINT \"PK_userNameSortTurn\" PRIMARY KEY (\"userNameSortTurnAccountId\"))";
// A row once every user not written since the triggers has its name.
constexpr std::string_view kBaseDDL =
    "CREATE TABLE \"userNameSortBase\" (\"userNameSortBaseAt\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)";

constexpr std::string_view kUserTrigger = "userNameSort_user";
constexpr std::string_view kAccountTrigger = "userNameSort_account";

// A name holding a character below the space sorts, padded with spaces,
// before a shorter name it starts with, where an index puts it after: such
// a user's row is marked, and while one is marked the list sorts by the join.
std::string oddOf(std::string_view txt) {
  std::string below;
  for (char c = 1; c < ' '; ++c) below += c;
  return fmt::format("IIF({0} SIMILAR TO '%[{1}]%' OR POSITION(ASCII_CHAR(0) IN {0}) > 0, 1, NULL)", txt, below);
}

std::string rowOf(std::string_view id, std::string_view txt) {
  return fmt::format(
      "UPDATE OR INSERT INTO \"userNameSort\" (\"userNameSortUserId\", \"userNameSortTxt\", \"userNameSortIdDown\", "
      "\"userNameSortOdd\") VALUES ({0}, {1}, -{0}, {2}) MATCHING (\"userNameSortUserId\"); ",
      id, txt, txt == "''" ? std::string("NULL") : oddOf(txt));
}

std::string turnOf(std::string_view id) {
  return fmt::format(
      "UPDATE OR INSERT INTO \"userNameSortTurn\" (\"userNameSortTurnAccountId\") VALUES ({}) MATCHING "
      "(\"userNameSortTurnAccountId\"); ",
      id);
}

// A user leaving the list writes its row before deleting it, so that a
// base written beside it meets the write.
std::string userTriggerDDL() {
  return fmt::format(
      "CREATE OR ALTER TRIGGER \"userNameSort_user\" FOR \"user\" ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 31 "
      "AS DECLARE txt VARCHAR(222); BEGIN "
      "IF (UPDATING AND NEW.\"userId\" = OLD.\"userId\" AND NEW.\"userEmployeeAccountId\" IS NOT DISTINCT FROM "
      "OLD.\"userEmployeeAccountId\" AND NEW.\"userIsDeleted\" IS NOT DISTINCT FROM OLD.\"userIsDeleted\") THEN EXIT; "
      "IF (NOT INSERTING AND (DELETING OR NEW.\"userId\" <> OLD.\"userId\" OR NEW.\"userIsDeleted\" IS TRUE)) THEN "
      "BEGIN {0}DELETE FROM \"userNameSort\" WHERE \"userNameSortUserId\" = OLD.\"userId\"; END "
      "IF (DELETING OR NEW.\"userIsDeleted\" IS TRUE) THEN EXIT; "
      "txt = ''; "
      "IF (NEW.\"userEmployeeAccountId\" IS NOT NULL) THEN BEGIN {1}"
      "SELECT COALESCE(a.\"accountTxt\", '') FROM \"account\" a WHERE a.\"accountId\" = NEW.\"userEmployeeAccountId\" "
      "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE INTO :txt; END {2}END",
      rowOf("OLD.\"userId\"", "''"), turnOf("NEW.\"userEmployeeAccountId\""), rowOf("NEW.\"userId\"", ":txt"));
}

std::string accountTriggerDDL() {
  const auto users = [](std::string_view id, std::string_view txt) {
    return fmt::format(
        "FOR SELECT g.\"userId\" FROM \"user\" g WHERE g.\"userEmployeeAccountId\" = {} AND g.\"userIsDeleted\" IS "
        "DISTINCT FROM TRUE INTO :u DO {}",
        id, rowOf(":u", txt));
  };
  return fmt::format(
      "CREATE OR ALTER TRIGGER \"userNameSort_account\" FOR \"account\" ACTIVE AFTER INSERT OR UPDATE OR DELETE "
      "POSITION 31 AS DECLARE txt VARCHAR(222); DECLARE u BIGINT; BEGIN "
      "IF (UPDATING AND NEW.\"accountId\" = OLD.\"accountId\" AND NEW.\"accountTxt\" IS NOT DISTINCT FROM "
      "OLD.\"accountTxt\" AND NEW.\"accountIsDeleted\" IS NOT DISTINCT FROM OLD.\"accountIsDeleted\") THEN EXIT; "
      "IF (NOT INSERTING AND (DELETING OR NEW.\"accountId\" <> OLD.\"accountId\")) THEN BEGIN {}{}END "
      "IF (DELETING) THEN EXIT; "
      "txt = IIF(NEW.\"accountIsDeleted\" IS TRUE, '', COALESCE(NEW.\"accountTxt\", '')); {}{}END",
      turnOf("OLD.\"accountId\""), users("OLD.\"accountId\"", "''"), turnOf("NEW.\"accountId\""),
      users("NEW.\"accountId\"", ":txt"));
}

// The users after fromId that have no row yet, at most n: each takes its
// row and its account's turn before it reads the user and the account
// again, as a trigger does. Returns the last user passed.
std::string baseBatch() {
  return fmt::format(
      "EXECUTE BLOCK (fromId BIGINT = ?, n INTEGER = ?) RETURNS (lastId BIGINT) AS "
      "DECLARE u BIGINT; DECLARE a BIGINT; DECLARE live BOOLEAN; DECLARE txt VARCHAR(222); BEGIN "
      "lastId = NULL; "
      "FOR SELECT FIRST (:n) g.\"userId\" FROM \"user\" g WHERE g.\"userId\" > :fromId ORDER BY g.\"userId\" "
      "INTO :u DO BEGIN lastId = u; "
      "IF (NOT EXISTS (SELECT 1 FROM \"userNameSort\" s WHERE s.\"userNameSortUserId\" = :u)) THEN BEGIN {0}"
      "a = NULL; live = FALSE; "
      "SELECT g.\"userEmployeeAccountId\", g.\"userIsDeleted\" IS DISTINCT FROM TRUE FROM \"user\" g "
      "WHERE g.\"userId\" = :u INTO :a, :live; "
      "IF (NOT live) THEN DELETE FROM \"userNameSort\" WHERE \"userNameSortUserId\" = :u; ELSE BEGIN "
      "txt = ''; "
      "IF (a IS NOT NULL) THEN BEGIN {1}"
      "SELECT COALESCE(m.\"accountTxt\", '') FROM \"account\" m WHERE m.\"accountId\" = :a "
      "AND m.\"accountIsDeleted\" IS DISTINCT FROM TRUE INTO :txt; END {2}END END END "
      "SUSPEND; END",
      rowOf(":u", "''"), turnOf(":a"), rowOf(":u", ":txt"));
}

constexpr int kBaseBatchUsers = 2000;

// Every change of the kept names' order: the page marks hold under it.
const handler::KeptCount& nameOrderChanges() {
  static const handler::KeptCount k{.list = "userNameSortOrder",
                                    .table = "userNameSort",
                                    .changedBy = {"userNameSortTxt"}};
  return k;
}

bool triggerStands(const core::Context& ctx, db::Tx& tx, std::string_view name) {
  return tx.query_row(ctx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {db::shortName(name)}).has_value();
}

bool based(const core::Context& ctx, db::Tx& tx) {
  return tx.query_row(ctx, "SELECT COUNT(*) FROM \"userNameSortBase\"")->get_int64(0) > 0;
}

// Based, and no name marked odd.
bool readsDownTheIndex(const core::Context& ctx, db::Tx& tx, bool* due) {
  const auto r =
      tx.query_row(ctx,
                   "SELECT (SELECT COUNT(*) FROM \"userNameSortBase\"), (SELECT FIRST 1 1 FROM \"userNameSort\" s "
                   "WHERE s.\"userNameSortOdd\" = 1) FROM RDB$DATABASE");
  if (r->get_int64(0) == 0) {
    if (due) *due = true;
    return false;
  }
  return !r->opt_int64(1);
}

bool servesTx(const core::Context& ctx, db::Tx& tx, bool* due) {
  try {
    return readsDownTheIndex(ctx, tx, due);
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return false;
  }
}

// Either way's order of the names' index, ties by id ascending, and its
// reverse (a page read from the other end).
const char* nameOrder(bool desc, bool fromEnd) {
  return desc ? (fromEnd ? "s.\"userNameSortTxt\", s.\"userNameSortIdDown\""
                         : "s.\"userNameSortTxt\" DESC, s.\"userNameSortIdDown\" DESC")
              : (fromEnd ? "s.\"userNameSortTxt\" DESC, s.\"userNameSortUserId\" DESC"
                         : "s.\"userNameSortTxt\", s.\"userNameSortUserId\"");
}

}  // namespace

void ensureUserNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // An installation without the ledger, or a narrower account table: the
  // list sorts by the join.
  if (!db::tableExists(ctx, db, "account")) return;
  for (const char* c : {"accountId", "accountTxt", "accountIsDeleted"})
    if (!db::columnExists(ctx, db, "account", c)) return;
  // A sort not kept leaves the list sorting by the join: its failure fails
  // no list.
  try {
    handler::createCountTable(ctx, db, "userNameSort", kSortDDL);
    handler::createCountTable(ctx, db, "userNameSortTurn", kTurnDDL);
    handler::createCountTable(ctx, db, "userNameSortBase", kBaseDDL);
    db::ensureCreateIndexFromDDL(ctx, db, kUpIndex);
    db::ensureCreateIndexFromDDL(ctx, db, kDownIndex);
    db::ensureCreateIndexFromDDL(ctx, db, kUpReversedIndex);
    db::ensureCreateIndexFromDDL(ctx, db, kDownReversedIndex);
    db::ensureCreateIndexFromDDL(ctx, db, kOddIndex);
    // The account's users are found down this index.
    db::ensureIndexOncePerDatabase(ctx, db, "IX_user_search_userEmployeeAccountId", "user",
                                   "CREATE INDEX \"IX_user_search_userEmployeeAccountId\" ON \"user\" "
                                   "(\"userEmployeeAccountId\")");
    for (const auto& [name, ddl] :
         {std::pair{kUserTrigger, userTriggerDDL()}, std::pair{kAccountTrigger, accountTriggerDDL()}}) {
      if (!db->query_row(ctx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {db::shortName(name)}))
        db->exec_ddl(ctx, ddl);
    }
    // Based already (another process, an earlier start): the marks' count.
    if (db->query_row(ctx, "SELECT FIRST 1 1 FROM \"userNameSortBase\""))
      handler::ensureKeptCount(ctx, db, nameOrderChanges(), std::chrono::seconds(0));
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("users by name: not kept yet, the list sorts by the join: {}", e.what());
  }
}

bool settleUserNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        std::chrono::milliseconds wait) {
  {
    auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
    if (!db::tableExistsQuick(ctx, tx, "userNameSortBase")) return false;
    if (based(ctx, tx)) {
      tx.commit();
      handler::ensureKeptCount(ctx, db, nameOrderChanges(), std::chrono::seconds(0));
      return true;
    }
    // Without both triggers the users written after the base would be lost.
    if (!triggerStands(ctx, tx, kUserTrigger) || !triggerStands(ctx, tx, kAccountTrigger)) return false;
    tx.commit();
  }
  if (!db::waitForOlderTransactions(ctx, db, wait)) return false;
  // In batches, each committed: a writer beside it waits on a few rows'
  // turns only while its batch runs.
  for (int64_t from = 0;;) {
    auto tx = db->begin(ctx);
    const auto last = tx.query_row(ctx, baseBatch(), {from, kBaseBatchUsers})->opt_int64(0);
    tx.commit();
    if (!last) break;
    from = *last;
  }
  auto tx = db->begin(ctx);
  tx.exec(ctx,
          "INSERT INTO \"userNameSortBase\" (\"userNameSortBaseAt\") SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE "
          "WHERE NOT EXISTS (SELECT 1 FROM \"userNameSortBase\")");
  tx.commit();
  // The page marks' count of changes starts once the names stand: the
  // base's own rows move no mark.
  handler::ensureKeptCount(ctx, db, nameOrderChanges(), std::chrono::seconds(0));
  return true;
}

void settleUserNameSortLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db) {
  handler::startOncePerDatabase(ctx, tasks, db, "users by name", std::chrono::minutes(5),
                                [](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                                  try {
                                    settleUserNameSort(bctx, d);
                                  } catch (const core::Error& e) {
                                    // A writer met a batch: a later page asks again.
                                    core::log_warn("users by name: not based yet, later: {}", e.what());
                                  }
                                });
}

namespace {

// The ids at positions skip.. skip+take of every live user in that order
// (total of them), from the nearest end or page mark.
std::vector<int64_t> idsByName(const core::Context& ctx, db::Tx& tx, int64_t skip, int64_t take, bool desc,
                               int64_t total, handler::RunMarksAsk& marks) {
  // A page past the middle is read from the other end: the walk down the
  // index is then never longer than half the list.
  const int64_t end = std::min(total, skip + take);
  if (skip >= end) return {};
  const bool fromEnd = total - end < skip;
  // Far from either end: from the nearest page mark.
  if (std::min(skip, total - end) >= handler::kPageMarkEvery) {
    const handler::RunMarkedList list{
        .list = desc ? "userNameSort\x1f"
                       "desc"
                     : "userNameSort\x1f"
                       "asc",
        .changes = {&nameOrderChanges()},
        .select =
            "SELECT FIRST ? SKIP ? s.\"userNameSortTxt\", s.\"userNameSortUserId\" FROM \"userNameSort\" s "
            "WHERE TRUE",
        .key = "s.\"userNameSortTxt\"",
        .order = desc ? " ORDER BY s.\"userNameSortTxt\" DESC, s.\"userNameSortIdDown\" DESC"
                      : " ORDER BY s.\"userNameSortTxt\", s.\"userNameSortUserId\"",
        .desc = desc};
    if (auto ids = handler::runMarkedPageIds(ctx, tx, list, skip, end - skip, marks)) return std::move(*ids);
  }
  // Descending: ties by id ascending, down (name, -id).
  std::vector<int64_t> ids;
  for (auto r =
           tx.query(ctx,
                    fmt::format("SELECT FIRST ? SKIP ? s.\"userNameSortUserId\" FROM \"userNameSort\" s ORDER BY {}",
                                nameOrder(desc, fromEnd)),
                    {end - skip, fromEnd ? total - end : skip});
       r.next();)
    ids.push_back(r.get_int64(0));
  if (fromEnd) std::reverse(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::optional<std::vector<int64_t>> userIdsByNameTx(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                                    int64_t total, bool* due, handler::RunMarksAsk& marks) {
  if (!servesTx(ctx, tx, due)) return std::nullopt;
  return idsByName(ctx, tx, http::listSkip(q), q.PageSize, q.SortDir == "desc", total, marks);
}

std::optional<std::vector<int64_t>> userIdsByNameLeavingOutTx(const core::Context& ctx, db::Tx& tx,
                                                              const http::ListQuery& q, int64_t total,
                                                              const std::vector<int64_t>& leftOut, bool* due,
                                                              handler::RunMarksAsk& marks) {
  if (!servesTx(ctx, tx, due)) return std::nullopt;
  const bool desc = q.SortDir == "desc";
  const int64_t skip = http::listSkip(q), k = static_cast<int64_t>(leftOut.size());
  // Every user from the page's place in the whole list, with room for the
  // ones left out: those before its first row move the page on by as many.
  std::vector<int64_t> window = idsByName(ctx, tx, skip, q.PageSize + k, desc, total, marks);
  if (window.empty() || leftOut.empty()) {
    if (static_cast<int64_t>(window.size()) > q.PageSize) window.resize(static_cast<size_t>(q.PageSize));
    return window;
  }
  std::vector<db::Value> args{window.front(), window.front(), window.front()};
  args.insert(args.end(), leftOut.begin(), leftOut.end());
  const int64_t before =
      tx.query_row(ctx,
                   fmt::format("SELECT COUNT(*) FROM \"userNameSort\" s JOIN \"userNameSort\" f ON "
                               "f.\"userNameSortUserId\" = ? WHERE (s.\"userNameSortTxt\" {} f.\"userNameSortTxt\" "
                               "OR (s.\"userNameSortTxt\" = f.\"userNameSortTxt\" AND s.\"userNameSortUserId\" < ?)) "
                               "AND s.\"userNameSortUserId\" <> ? AND s.\"userNameSortUserId\" IN ({})",
                               desc ? ">" : "<", db::placeholders(leftOut.size())),
                   args)
          ->get_int64(0);
  std::erase_if(window, [&](int64_t id) { return std::binary_search(leftOut.begin(), leftOut.end(), id); });
  const auto from = std::min<size_t>(static_cast<size_t>(before), window.size());
  const auto to = std::min<size_t>(from + static_cast<size_t>(q.PageSize), window.size());
  return std::vector<int64_t>(window.begin() + static_cast<std::ptrdiff_t>(from),
                              window.begin() + static_cast<std::ptrdiff_t>(to));
}

std::optional<std::vector<int64_t>> userIdsByNameWhereTx(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                                         int64_t matches, std::string_view userHolds,
                                                         const std::vector<db::Value>& args, bool* due) {
  if (!servesTx(ctx, tx, due)) return std::nullopt;
  const int64_t skip = http::listSkip(q), end = std::min(matches, skip + q.PageSize);
  if (skip >= end) return std::vector<int64_t>{};
  const bool fromEnd = matches - end < skip;
  // The user is tested under the name's row, so that the walk follows the
  // index rather than the user's own.
  std::vector<db::Value> bound{end - skip, fromEnd ? matches - end : skip};
  bound.insert(bound.end(), args.begin(), args.end());
  std::vector<int64_t> ids;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? s.\"userNameSortUserId\" FROM \"userNameSort\" s WHERE "
                                     "EXISTS (SELECT 1 FROM \"user\" u WHERE u.\"userId\" = s.\"userNameSortUserId\" "
                                     "AND u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND ({})) ORDER BY {}",
                                     userHolds, nameOrder(q.SortDir == "desc", fromEnd)),
                         bound);
       r.next();)
    ids.push_back(r.get_int64(0));
  if (fromEnd) std::reverse(ids.begin(), ids.end());
  return ids;
}

}  // namespace qorvan::auth
