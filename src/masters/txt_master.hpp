#pragma once
// Text masters: small pick lists, each a table of named rows of one shape
// (Id, Txt, IsDeleted, UserId, DateTime, Type, each the table name followed
// by the suffix), created on first use.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::http {
struct Request;
}

namespace qorvan::org {

struct TxtMaster {
  std::string Table;
  bool HasType = true;
  std::string TypeCol;  // empty: Table + "Type"

  std::string idCol() const { return Table + "Id"; }
  std::string txtCol() const { return Table + "Txt"; }
  std::string delCol() const { return Table + "IsDeleted"; }
  std::string userCol() const { return Table + "UserId"; }
  std::string dtCol() const { return Table + "DateTime"; }
  std::string typeCol() const { return TypeCol.empty() ? Table + "Type" : TypeCol; }
};

// Route slug -> list: the forty text masters. Built once, read-only
// afterwards.
const std::map<std::string, TxtMaster, std::less<>>& txtMasters();
// The entry of a slug; throws core::Error for an unknown slug.
const TxtMaster& txtMasterBySlug(std::string_view slug);

// Creates the table when it is missing; an existing table is left as it is.
// Then ensureTxtMasterListIndexes.
void ensureTxtMasterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TxtMaster& m);

// The list's kept count of live rows, per type where the master has one.
handler::KeptCount txtMasterKeptCount(const TxtMaster& m);
// The list's search (the name CONTAINING the text): the text index over the
// names and the kept counts of searches most rows match, per type where the
// master has one.
struct TxtMasterSearch {
  db::TextSearchIndex index;
  handler::SearchTouches touches;
  handler::KeptSearchCount kept;
};
const TxtMasterSearch& txtMasterSearch(const TxtMaster& m);
// The search's text index and touches where the table holds many rows (or
// has them already): made before writers, so only at the start (the
// warm-up). A smaller table is searched by reading it. DDL; the table must
// exist.
void warmTxtMasterSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TxtMaster& m);
// The kept count and the indexes the list's sorts read down, each way. DDL,
// once per database; the table must exist.
void ensureTxtMasterListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TxtMaster& m);
// Both for each master whose table exists (the start-up warm-up).
void warmTxtMasterLists(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        std::span<const TxtMaster* const> masters);

// Whether a live row of the master has the id and, for a master with a type
// column, type 0, as tx sees it. Does not ensure the table: callers do
// first, before the transaction. Database errors are thrown.
bool txtMasterIDValid(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, int64_t id);

// Runs ddl (a CREATE TABLE of table) when tableExists finds the table
// missing. Losing the race to another request passes: Firebird then reports
// "already exists", a key violation on RDB$RELATIONS or a lock conflict, so
// the table is probed again until the other creation commits (at most about
// two seconds) instead of trusting the message.
void createTableIfMissing(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          std::string_view ddl);

// The names of a text master row are VARCHAR(222).
inline constexpr std::size_t kTxtMasterNameChars = 222;
inline constexpr std::string_view ErrNameTooLong = "nameTooLong";

// The body of create and update; the last two keys only for roles and
// permission profiles.
struct TxtMasterWriteRequest {
  std::string Txt;
  std::optional<int64_t> Type;
  std::vector<std::string> PermissionTokens;
  std::optional<bool> FullAccess;

  // Nothing for a body that is not an object, has a key of the wrong type or
  // a type no INTEGER column holds.
  static std::optional<TxtMasterWriteRequest> fromJSON(const nlohmann::json& body);
};

// The type a list filters by: the query's "type", else its "typeId", when
// it is a decimal integer; nothing for a master without a type column.
std::optional<int64_t> optionalTxtMasterType(const http::Request& req, const TxtMaster& m);

// Whether another live row (id other than excludeID; 0 leaves none out) has
// the name, letter case ignored, within the type when one is given.
bool txtMasterNameExists(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, int64_t excludeID,
                         std::string_view name, std::optional<int64_t> type);
// The same rule as a unique index, within each type: the masters whose
// writes check their names make it with ensureTxtMasterNameRule (before the
// transaction); insertTxtMasterRow and updateTxtMasterRow answer its clash
// with "nameExists".
handler::LiveUnique txtMasterNameRule(const TxtMaster& m);
void ensureTxtMasterNameRule(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TxtMaster& m);

// The trimmed name of a write: "nameRequired" when empty, "nameTooLong"
// over 222 characters.
std::string txtMasterName(std::string_view txt);

struct TxtMasterItem {
  int64_t ID = 0;
  std::string Txt;
};
void to_json(nlohmann::json& j, const TxtMasterItem& item);

// What a list adds to the live rows and the type: conditions joined with
// AND (each " AND (...)" with its parameters), and whether they hold the
// search in place of the plain name search.
struct TxtMasterListFilter {
  std::optional<int64_t> Type;
  std::string Where;
  std::vector<db::Value> Params;
  bool OwnSearch = false;
};
struct TxtMasterListPage {
  std::vector<TxtMasterItem> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;  // as applied: sortBy "txt" or "id", all made page 1
  // For settleTxtMasterListLater: the kept count due, a search count to
  // keep (in the type searched) or one due.
  bool CountDue = false;
  std::optional<std::string> SearchToKeep;
  std::optional<int64_t> SearchType;
  bool SearchCountDue = false;
  bool SearchIndexDue = false;  // the text index to check again
};
// Folds the kept counts the page found due, and keeps its search's count,
// in the background.
void settleTxtMasterListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                              const std::shared_ptr<db::Database>& db, const TxtMaster& m,
                              const TxtMasterListPage& page);
// The total (kept, or counted for a search or own filter), then one page;
// "allTooLarge" for all over 10000 rows. A plain search most rows match
// reads its kept total; the matches of one few rows match come from the
// text index. Run it in a snapshot: the kept count's rows summed while a
// fold commits would read some twice in a read-committed statement.
TxtMasterListPage listTxtMasterRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                    const TxtMaster& m, const http::ListQuery& query, const TxtMasterListFilter& filter);

// Inserts a live row (type 0 when none is given) and answers its id.
int64_t insertTxtMasterRow(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, std::string_view name,
                           std::optional<int64_t> type, int64_t userID);
// Renames the live row; "notFound" when there is none. The type stays.
void updateTxtMasterRow(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, int64_t id, std::string_view name,
                        int64_t userID);
// Marks the live row deleted; "notFound" when there is none.
void deleteTxtMasterRow(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, int64_t id, int64_t userID);

}  // namespace qorvan::org
