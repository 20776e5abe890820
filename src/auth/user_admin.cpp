#include "auth/user_admin.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "auth/full_access.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/permission_store.hpp"
#include "auth/role_links.hpp"
#include "auth/user_admin_audit.hpp"
#include "auth/user_id_pages.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_name_sort.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/reference_checks.hpp"
#include "masters/tree_page.hpp"
#include "masters/txt_master.hpp"
#include "security/password.hpp"
#include "session/session.hpp"
#include "auth/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::auth {

using detail::cutBytes;
using core::text::trimmed;

namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Search texts are bound as VARCHAR(8191); a longer text cannot be contained
// in a column of 222 characters anyway.
constexpr std::size_t kSearchBytes = 8191;

// A field of the body: false for a value of the wrong type.
bool idField(const nlohmann::json& v, std::optional<int64_t>& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<int64_t>();
  return true;
}

bool textField(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

std::optional<int64_t> positiveOrNone(std::optional<int64_t> id) {
  if (id && *id > 0) return id;
  return std::nullopt;
}

// sql answers a row for a live id and none else: a write's read that finds
// nothing runs once more (the engine can lose for a moment a row another
// attachment is changing), where a count would answer 0.
bool liveRowCount(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id) {
  auto row = tx.query_row(ctx, sql, {id});
  return row && row->get_int64(0) > 0;
}

// A reference the user must have, to a table of another subsystem: its
// code when the id is missing, the table is not there yet or no live row has
// the id.
std::optional<int64_t> requiredOwnedRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id,
                                        std::string_view table, std::string_view sql, std::string_view code) {
  if (!id || *id <= 0 || !handler::referenceTableExists(ctx, tx, table) || !liveRowCount(ctx, tx, sql, *id)) {
    fail(code);
  }
  return id;
}

// The user query of one live user inside tx.
std::optional<UserRow> loadUserRowTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                     const UserIdentity& identity, const PermissionProfileMaps& maps, int64_t userID) {
  auto row = tx.query_row(ctx, userQuerySQL() + " WHERE u.\"userId\" = ? AND u.\"userIsDeleted\" IS DISTINCT FROM TRUE",
                          {userID});
  if (!row) return std::nullopt;
  return scanUserRow(ctx, db, *row, identity, maps);
}

struct SortKey {
  const char* key;
  const char* orderBy;
  const char* echo;
};

org::JoinedNameSort userSortByName(const char* column, const char* master, bool coalesced) {
  const std::string m(master);
  return {
      .table = "user",
      .id = "userId",
      .column = column,
      .deleted = "userIsDeleted",
      .master = {.table = m, .id = m + "Id", .name = m + "Txt", .deleted = m + "IsDeleted", .emptyIsNone = coalesced}};
}
constexpr SortKey kUserSortKeys[] = {
    {"name", "COALESCE(emp.\"accountTxt\", '')", "fullName"},
    {"fullname", "COALESCE(emp.\"accountTxt\", '')", "fullName"},
    {"role", "r.\"userRoleTxt\"", "role"},
    {"branch", "br.\"branchTxt\"", "branch"},
    {"username", "COALESCE(u.\"userNameLookup\", '')", "username"},
    {"department", "d.\"departmentTxt\"", "department"},
};

int64_t actorID(const session::UserInfo* actor) { return actor ? actor->ID : 0; }

// The page of ids in a joined sort's order, or nullopt for another sort.
std::optional<std::vector<int64_t>> userIdsByJoinedName(const core::Context& ctx, db::Tx& tx, std::string_view orderBy,
                                                        const http::ListQuery& q, int64_t total, bool* due,
                                                        bool* nameDue, handler::RunMarksAsk& marks) {
  // The employee's name is kept beside each user; until its base stands
  // the page sorts by the join.
  if (orderBy == kUserSortKeys[0].orderBy) {
    if (auto ids = userIdsByNameTx(ctx, tx, q, total, nameDue, marks)) return ids;
  }
  for (const auto& [sortOrder, sort] : userJoinedSorts()) {
    if (orderBy == sortOrder) return org::joinedNameSortedIds(ctx, tx, sort, q, due);
  }
  return std::nullopt;
}

// A table a user names, searched over these columns: the users naming a
// live row that holds the search. Its text index is named here, since its
// owner may sit above (the employees' is the ledger's parties' index over
// their name and code, among others).
struct SearchedMaster {
  const char* table;
  const char* id;
  const char* deleted;
  std::vector<const char*> columns;
  const char* userColumn;
  std::string index;  // empty: none
};

const std::vector<SearchedMaster>& searchedMasters() {
  static const std::vector<SearchedMaster> m{
      {"account",
       "accountId",
       "accountIsDeleted",
       {"accountTxt", "accountCode"},
       "userEmployeeAccountId",
       "accountSearchText"},
      {"userRole",
       "userRoleId",
       "userRoleIsDeleted",
       {"userRoleTxt"},
       "userRoleId",
       org::txtMasterSearch(org::txtMasterBySlug("user-roles")).index.table},
      {"userPermission", "userPermissionId", "userPermissionIsDeleted", {"userPermissionCode"}, "userPermissionId", ""},
      {"branch", "branchId", "branchIsDeleted", {"branchTxt"}, "userBranchId", org::treeSearch("branch").index.table},
      {"department", "departmentId", "departmentIsDeleted", {"departmentTxt"}, "userDepartmentId", "departmentSearchText"},
  };
  return m;
}

// A search matching more users than this reads as before: its total is
// kept, its pages walk the users.
constexpr int64_t kFewMatches = 1000;
// Up to this many matches a search with no key yet is counted from the
// rows that hold it, not by joining every user: a first dense search of a
// fresh process answers without waiting for its key.
constexpr int64_t kCountedMatches = 10000;
// A text index naming this many texts for the search is not read (an
// employee's name and code each name a match).
constexpr int64_t kFewNamed = 4 * kCountedMatches;

// A live profile "m" holding the search whose link "rpl" is its role's
// live link of lowest id; one ? takes the search.
constexpr const char* kProfileHolds =
    "m.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(m.\"userPermissionCode\", '') CONTAINING "
    "CAST(? AS VARCHAR(8191)) AND rpl.\"rolePermissionLinkId\" = (SELECT MIN(l1.\"rolePermissionLinkId\") FROM "
    "\"rolePermissionLink\" l1 WHERE l1.\"rolePermissionLinkRoleId\" = rpl.\"rolePermissionLinkRoleId\" AND "
    "l1.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE)";

// The live users a search matches (as the list's conditions test them):
// a union of their ids (column "id"), from the named rows that hold it down
// the users' indexes, with the user its name finds; each part reads at most
// kCountedMatches + 1 users. A master whose text index names no fewer texts
// for the search than there are users (users, the live ones, when known) is
// read the other way, each user's row by its id: a search most rows of a
// large master hold reads the few users, not every row holding it. Nullopt
// where that is not bounded: a single character, a text index naming too
// many and as many users.
struct FewMatches {
  std::string sql;
  std::vector<db::Value> params;
};
// without: a master table whose part is left out (the role's leaves out
// its profile's too).
std::optional<FewMatches> fewSearchMatches(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                           const std::string& search, const std::optional<std::string>& lookup,
                                           std::optional<int64_t> users, std::string_view without = {}) {
  if (!db::textSearchNarrows(search) || search.size() >= kSearchBytes) return std::nullopt;
  FewMatches out;
  const auto part = [&](const std::string& select) {
    out.sql += std::string(out.sql.empty() ? "" : " UNION ") + "SELECT x.\"id\" FROM (" + select + ") x";
  };
  const std::string live = " AND u.\"userId\" IS NOT NULL AND u.\"userIsDeleted\" IS DISTINCT FROM TRUE";
  for (const SearchedMaster& m : searchedMasters()) {
    if (m.table == without) continue;
    const db::TextSearchIndex index{.table = m.index};
    // Made by its owner on this database though not yet ensured in this
    // process (a fresh start before the owner's first list), it serves too.
    const bool indexed =
        !m.index.empty() && (db::textSearchIndexReady(ctx, db, index) || db::textSearchIndexStands(ctx, tx, index));
    const bool fewUsers = users && *users < kFewNamed;
    bool byUsers = false;
    if (indexed && !db::textSearchNamesFewer(ctx, tx, index, search, fewUsers ? *users : kFewNamed)) {
      if (!fewUsers) return std::nullopt;
      byUsers = true;
    }
    // The user comes after its master, down its index, or the master after
    // its user, by its id: an outer join keeps that order (a user naming no
    // live row holding the search fails the test of its texts).
    std::string select = "SELECT FIRST ? u.\"userId\" AS \"id\"";
    if (byUsers) {
      select += fmt::format(" FROM \"user\" u LEFT JOIN {} m ON m.{} = u.{}", db::quote_ident(m.table),
                            db::quote_ident(m.id), db::quote_ident(m.userColumn));
    } else {
      select +=
          (indexed ? db::textSearchFrom(index, m.table, "m", m.id) : " FROM " + db::quote_ident(m.table) + " m") +
          fmt::format(" LEFT JOIN \"user\" u ON u.{} = m.{}", db::quote_ident(m.userColumn), db::quote_ident(m.id));
    }
    select += fmt::format(" WHERE m.{} IS DISTINCT FROM TRUE AND (", db::quote_ident(m.deleted));
    out.params.emplace_back(kCountedMatches + 1);
    if (indexed && !byUsers) out.params.push_back(db::textSearchKey(search));
    for (size_t c = 0; c < m.columns.size(); ++c) {
      select += fmt::format("{}COALESCE(m.{}, '') CONTAINING CAST(? AS VARCHAR(8191))", c ? " OR " : "",
                            db::quote_ident(m.columns[c]));
      out.params.emplace_back(search);
    }
    part(select + ")" + live);
  }
  // The profile of the role's live link of lowest id.
  if (without != "userRole") {
    part(
        "SELECT FIRST ? u.\"userId\" AS \"id\" FROM \"userPermission\" m JOIN \"rolePermissionLink\" rpl ON "
        "rpl.\"rolePermissionLinkPermissionId\" = m.\"userPermissionId\" LEFT JOIN \"user\" u ON u.\"userRoleId\" = "
        "rpl.\"rolePermissionLinkRoleId\" WHERE " +
        std::string(kProfileHolds) + live);
    out.params.emplace_back(kCountedMatches + 1);
    out.params.emplace_back(search);
  }
  if (lookup) {
    part("SELECT u.\"userId\" AS \"id\" FROM \"user\" u WHERE u.\"userNameLookup\" = ?" + live);
    out.params.emplace_back(*lookup);
  }
  return out;
}

// A search the rows of one master hold for thousands of users (a branch's
// name every user has): its matches are the live users naming one of those
// rows, counted from the users kept per row, and the few the other rows
// holding it find besides (the union above, that master's part left out).
struct MasterMatches {
  std::string column;           // the users' column naming the master
  std::vector<int64_t> ids;     // its rows holding the search
  int64_t named = 0;            // the live users naming them
  std::vector<int64_t> others;  // the other matches, naming none of them, by id
  // The live users it does not match, by id, where they are few.
  std::optional<std::vector<int64_t>> unmatched;
  // The master's other rows that users name, and the users naming none.
  std::vector<int64_t> otherKeys;
  int64_t namingNone = 0;
  int64_t total() const { return named + static_cast<int64_t>(others.size()); }
};

// The rows of a master bound the statements that name them in a list.
constexpr int64_t kNamedMasterRows = 1500;

// Nullopt where another read serves: no master holds it for more than
// kCountedMatches users, two do, a master's rows are too many, its counts
// are not kept yet, or the other matches are not few.
std::optional<MasterMatches> masterSearchMatches(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                 const std::string& search, const std::optional<std::string>& lookup,
                                                 std::optional<int64_t> users, bool* due) {
  if (!db::textSearchNarrows(search) || search.size() >= kSearchBytes) return std::nullopt;
  struct Counted {
    const SearchedMaster& master;
    const org::JoinedNameSort& sort;
  };
  const auto& sorts = userJoinedSorts();
  const Counted counted[] = {{searchedMasters()[1], sorts[1].second},
                             {searchedMasters()[3], sorts[2].second},
                             {searchedMasters()[4], sorts[3].second}};
  // Fewer users than that: the union above counts them.
  if (!users || *users <= kCountedMatches) return std::nullopt;
  std::optional<MasterMatches> best;
  int64_t second = 0;
  for (const Counted& c : counted) {
    const SearchedMaster& m = c.master;
    const bool role = m.table == std::string_view("userRole");
    // A first probe, down the text index where it stands: a master no row
    // of which holds the search costs no more.
    const db::TextSearchIndex index{.table = m.index};
    const bool indexed =
        !m.index.empty() && (db::textSearchIndexReady(ctx, db, index) || db::textSearchIndexStands(ctx, tx, index));
    const std::string holds =
        fmt::format(" m.{} IS DISTINCT FROM TRUE AND COALESCE(m.{}, '') CONTAINING CAST(? AS VARCHAR(8191))",
                    db::quote_ident(m.deleted), db::quote_ident(m.columns[0]));
    std::vector<db::Value> probeArgs;
    if (indexed) probeArgs.push_back(db::textSearchKey(search));
    probeArgs.emplace_back(search);
    const std::string profiles =
        "SELECT DISTINCT rpl.\"rolePermissionLinkRoleId\" FROM \"userPermission\" m JOIN \"rolePermissionLink\" rpl ON "
        "rpl.\"rolePermissionLinkPermissionId\" = m.\"userPermissionId\" WHERE " +
        std::string(kProfileHolds);
    std::vector<int64_t> profileRoles;
    if (role)
      for (auto r = tx.query(ctx, profiles, {search}); r.next();) profileRoles.push_back(r.get_int64(0));
    if (profileRoles.empty() && !tx.query_row(ctx,
                                              fmt::format("SELECT FIRST 1 m.{}", db::quote_ident(m.id)) +
                                                  (indexed ? db::textSearchFrom(index, m.table, "m", m.id)
                                                           : " FROM " + db::quote_ident(m.table) + " m") +
                                                  " WHERE" + holds,
                                              probeArgs))
      continue;
    // The users kept per row: only a master naming thousands of users in
    // all is read further, and only its rows that users name.
    const handler::KeptCount k = org::joinedNameKeptCount(c.sort);
    if (handler::keptCountKeysExceed(ctx, db::Querier(tx), k, kNamedMasterRows)) return std::nullopt;
    const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), k, due);
    if (!counts) return std::nullopt;
    int64_t naming = 0;
    std::vector<int64_t> keys;
    for (const auto& [key, n] : *counts) {
      if (!key || n <= 0) continue;
      naming += n;
      keys.push_back(*key);
    }
    if (naming <= kCountedMatches) {
      second = std::max(second, naming);
      continue;
    }
    MasterMatches found{.column = m.userColumn};
    for (auto r = db::query_id_list(tx, ctx,
                                    fmt::format("SELECT m.{} FROM {} m WHERE m.{} IN ({{ids}}) AND",
                                                db::quote_ident(m.id), db::quote_ident(m.table), db::quote_ident(m.id)) +
                                        holds,
                                    keys, {}, {search});
         r.next();)
      found.ids.push_back(r.get_int64(0));
    for (int64_t id : profileRoles)
      if (counts->count(id) && std::find(found.ids.begin(), found.ids.end(), id) == found.ids.end())
        found.ids.push_back(id);
    for (int64_t id : found.ids)
      if (auto it = counts->find(id); it != counts->end()) found.named += it->second;
    for (const auto& [key, n] : *counts) {
      if (n <= 0) continue;
      if (!key) found.namingNone += n;
      else if (std::find(found.ids.begin(), found.ids.end(), *key) == found.ids.end()) found.otherKeys.push_back(*key);
    }
    if (!best || found.named > best->named) {
      if (best) second = std::max(second, best->named);
      best = std::move(found);
    } else {
      second = std::max(second, found.named);
    }
  }
  if (!best || best->named <= kCountedMatches || second > kCountedMatches) return std::nullopt;
  const std::string table = best->column == "userRoleId"     ? "userRole"
                            : best->column == "userBranchId" ? "branch"
                                                             : "department";
  const auto few = fewSearchMatches(ctx, db, tx, search, lookup, users, table);
  if (!few) return std::nullopt;
  std::vector<int64_t> sorted = best->ids;
  std::sort(sorted.begin(), sorted.end());
  int64_t read = 0;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT f.\"id\", u.{} FROM ({}) f LEFT JOIN \"user\" u ON u.\"userId\" = f.\"id\"",
                                     db::quote_ident(best->column), few->sql),
                         few->params);
       r.next();) {
    // Past kCountedMatches a part may have been cut short.
    if (++read > kCountedMatches) return std::nullopt;
    if (r.is_null(1) || !std::binary_search(sorted.begin(), sorted.end(), r.get_int64(1)))
      best->others.push_back(r.get_int64(0));
  }
  std::sort(best->others.begin(), best->others.end());
  // Few users left out: those naming the master's other rows or none, less
  // the other matches.
  if (*users - best->total() <= kFewMatches) {
    std::vector<int64_t> left;
    const std::string col = "u." + db::quote_ident(best->column);
    const auto keep = [&](db::Rows r) {
      while (r.next())
        if (!std::binary_search(best->others.begin(), best->others.end(), r.get_int64(0)))
          left.push_back(r.get_int64(0));
    };
    const std::string from = "SELECT u.\"userId\" FROM \"user\" u WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND ";
    if (!best->otherKeys.empty()) keep(db::query_id_list(tx, ctx, from + col + " IN ({ids})", best->otherKeys));
    if (best->namingNone > 0) keep(tx.query(ctx, from + col + " IS NULL"));
    std::sort(left.begin(), left.end());
    if (static_cast<int64_t>(left.size()) == *users - best->total()) best->unmatched = std::move(left);
  }
  return best;
}

// A search's matches in a sort's order, kept in memory under the search
// log's mark (a write to a user or to a row a user names moves it): its
// other pages and its other direction read no user but the page's. Not the
// user names' order (a rename logs nothing), nor a search naming a user.
std::string orderedMatchesKey(const std::string& search, std::string_view orderBy, std::string_view dir) {
  return fmt::format("userSearchOrder\x1f{}\x1f{}\x1f{}", search, orderBy, dir);
}

std::string packedIds(const std::vector<int64_t>& ids) {
  std::string out(ids.size() * sizeof(int64_t), '\0');
  if (!ids.empty()) std::memcpy(out.data(), ids.data(), out.size());
  return out;
}

std::vector<int64_t> unpackedIds(const std::string& packed) {
  std::vector<int64_t> ids(packed.size() / sizeof(int64_t));
  if (!ids.empty()) std::memcpy(ids.data(), packed.data(), ids.size() * sizeof(int64_t));
  return ids;
}

// The join of the row a sort reads, as the user query joins it (none by
// id).
std::string sortJoinOf(std::string_view orderBy) {
  struct Joined {
    std::string_view orderBy;
    const char *table, *alias, *column;
  };
  static const Joined joined[] = {{kUserSortKeys[0].orderBy, "account", "emp", "userEmployeeAccountId"},
                                  {kUserSortKeys[2].orderBy, "userRole", "r", "userRoleId"},
                                  {kUserSortKeys[3].orderBy, "branch", "br", "userBranchId"},
                                  {kUserSortKeys[5].orderBy, "department", "d", "userDepartmentId"}};
  for (const Joined& j : joined) {
    if (j.orderBy == orderBy)
      return fmt::format(
          " LEFT JOIN \"{0}\" {1} ON {1}.\"{0}Id\" = u.\"{2}\" AND {1}.\"{0}IsDeleted\" IS DISTINCT FROM TRUE", j.table,
          j.alias, j.column);
  }
  return {};
}

// The ranks of the live rows of the master whose name a sort reads, in
// that name's order (equal names alike, no name 0), with the users' column
// naming it; nullopt for another sort, or rows too many to rank.
struct NameRanks {
  std::string column;
  std::map<int64_t, int64_t> ranks;
};
std::optional<NameRanks> masterNameRanks(const core::Context& ctx, db::Tx& tx, std::string_view orderBy) {
  const auto& sorts = userJoinedSorts();
  for (size_t i = 1; i < sorts.size(); ++i) {
    if (sorts[i].first != orderBy) continue;
    const org::JoinedNameSort& s = sorts[i].second;
    const org::NamedMaster& m = s.master;
    NameRanks out{.column = s.column};
    for (auto r =
             tx.query(ctx,
                      fmt::format("SELECT FIRST ? m.{0}, DENSE_RANK() OVER (ORDER BY m.{1}), IIF(m.{1} IS NULL, 1, 0) "
                                  "FROM {2} m WHERE m.{3} IS DISTINCT FROM TRUE",
                                  db::quote_ident(m.id), db::quote_ident(m.name), db::quote_ident(m.table),
                                  db::quote_ident(m.deleted)),
                      {kNamedMasterRows + 1});
         r.next();)
      out.ranks[r.get_int64(0)] = r.get_int64(2) ? 0 : r.get_int64(1);
    if (static_cast<int64_t>(out.ranks.size()) > kNamedMasterRows) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The users of rows (id, the ranked column) in the sort's order: by rank
// that way, equal ranks by id ascending.
std::vector<int64_t> rankedIds(db::Rows rows, const NameRanks& n, bool desc) {
  std::vector<std::pair<int64_t, int64_t>> keyed;
  while (rows.next()) {
    int64_t rank = 0;
    if (!rows.is_null(1))
      if (auto it = n.ranks.find(rows.get_int64(1)); it != n.ranks.end()) rank = it->second;
    keyed.emplace_back(rank, rows.get_int64(0));
  }
  std::sort(keyed.begin(), keyed.end(), [desc](const auto& a, const auto& b) {
    if (a.first != b.first) return desc ? a.first > b.first : a.first < b.first;
    return a.second < b.second;
  });
  std::vector<int64_t> out;
  out.reserve(keyed.size());
  for (const auto& [rank, id] : keyed) out.push_back(id);
  return out;
}

// A far page of the plain list by a master's name: the names' groups in
// the sort's order from the users kept per row, the page's group read from
// its place among the blocks of its users' ids (a group's users go by id
// either way). Nullopt where that does not serve: another sort, counts not
// kept, a page in the group of no name.
std::optional<std::vector<int64_t>> idsByMasterGroupsTx(const core::Context& ctx, db::Tx& tx, std::string_view orderBy,
                                                        const http::ListQuery& q, bool* due) {
  const auto ranks = masterNameRanks(ctx, tx, orderBy);
  if (!ranks) return std::nullopt;
  const org::JoinedNameSort* sort = nullptr;
  for (const auto& [sortOrder, s] : userJoinedSorts())
    if (sortOrder == orderBy) sort = &s;
  const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), org::joinedNameKeptCount(*sort), nullptr);
  if (!counts) return std::nullopt;
  // Rank 0: no row, or none live and named.
  std::map<int64_t, std::pair<std::vector<int64_t>, int64_t>> groups;
  for (const auto& [key, n] : *counts) {
    if (n <= 0) continue;
    const auto it = key ? ranks->ranks.find(*key) : ranks->ranks.end();
    auto& g = groups[it == ranks->ranks.end() ? 0 : it->second];
    if (key) g.first.push_back(*key);
    g.second += n;
  }
  const bool desc = q.SortDir == "desc";
  int64_t skip = http::listSkip(q), take = q.PageSize;
  std::vector<int64_t> page;
  const auto each = [&](int64_t rank, const std::pair<std::vector<int64_t>, int64_t>& g) {
    if (take <= 0) return true;
    if (skip >= g.second) {
      skip -= g.second;
      return true;
    }
    std::optional<std::vector<int64_t>> ids;
    if (rank == 0) {
      // The users of no name, when few: read whole, by id.
      if (g.second > kUserIdBlockIds) return false;
      const std::string col = "u." + db::quote_ident(ranks->column);
      const std::string from =
          "SELECT u.\"userId\" FROM \"user\" u WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND ";
      std::vector<int64_t> all;
      for (auto r = tx.query(ctx, from + col + " IS NULL"); r.next();) all.push_back(r.get_int64(0));
      if (!g.first.empty())
        for (auto r = db::query_id_list(tx, ctx, from + col + " IN ({ids})", g.first); r.next();)
          all.push_back(r.get_int64(0));
      std::sort(all.begin(), all.end());
      const auto from0 = std::min<size_t>(static_cast<size_t>(skip), all.size());
      ids = std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from0),
                                 all.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(all.size(), from0 + static_cast<size_t>(take))));
    } else {
      ids = userIdsAtAmongTx(ctx, tx, ranks->column, g.first, {}, skip, take, false, due);
    }
    if (!ids) return false;
    page.insert(page.end(), ids->begin(), ids->end());
    take -= static_cast<int64_t>(ids->size());
    skip = 0;
    return true;
  };
  if (desc) {
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
      if (!each(it->first, it->second)) return std::nullopt;
  } else {
    for (const auto& [rank, g] : groups)
      if (!each(rank, g)) return std::nullopt;
  }
  return page;
}

// The page's slice of ids in order (from the end: reversed), q's skip and
// size applied.
std::vector<int64_t> pageOf(const std::vector<int64_t>& ids, const http::ListQuery& q, bool reversed) {
  const auto from = std::min<size_t>(static_cast<size_t>(http::listSkip(q)), ids.size());
  const auto to = std::min<size_t>(from + static_cast<size_t>(std::max<int64_t>(q.PageSize, 0)), ids.size());
  if (reversed)
    return {ids.rbegin() + static_cast<std::ptrdiff_t>(from), ids.rbegin() + static_cast<std::ptrdiff_t>(to)};
  return {ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The rows of these users, joined as the user query joins them, in the
// ids' order.
std::vector<UserRow> userRowsOf(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                                const PermissionProfileMaps& maps, const std::vector<int64_t>& ids) {
  std::map<int64_t, UserRow> found;
  db::Rows rows = db::query_id_list(tx, ctx, userQuerySQL() + " WHERE u.\"userId\" IN ({ids})", ids);
  while (rows.next()) {
    UserRow row = scanUserRow(ctx, db, rows, identity, maps);
    const int64_t id = row.ID;
    found.emplace(id, std::move(row));
  }
  std::vector<UserRow> out;
  out.reserve(ids.size());
  for (int64_t id : ids) {
    if (auto it = found.find(id); it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, org::JoinedNameSort>>& userJoinedSorts() {
  static const std::vector<std::pair<std::string, org::JoinedNameSort>> sorts{
      {kUserSortKeys[0].orderBy, userSortByName("userEmployeeAccountId", "account", true)},
      {kUserSortKeys[2].orderBy, userSortByName("userRoleId", "userRole", false)},
      {kUserSortKeys[3].orderBy, userSortByName("userBranchId", "branch", false)},
      {kUserSortKeys[5].orderBy, userSortByName("userDepartmentId", "department", false)},
  };
  return sorts;
}

std::optional<UserWriteRequest> UserWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  UserWriteRequest r;
  const auto field = [&](const char* key, auto& out, auto read) {
    auto it = body.find(key);
    return it == body.end() || read(*it, out);
  };
  const bool ok = field("username", r.Username, textField) && field("password", r.Password, textField) &&
                  field("roleId", r.RoleID, idField) && field("permissionId", r.PermissionID, idField) &&
                  field("branchId", r.BranchID, idField) && field("departmentId", r.DepartmentID, idField) &&
                  field("employeeId", r.EmployeeID, idField) &&
                  field("technicianWarehouseId", r.TechnicianWarehouseID, idField);
  if (!ok) return std::nullopt;
  if (auto it = body.find("isActive"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    r.IsActive = it->get<bool>();
  }
  return r;
}

void ensureUserAdminSchema(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                           const handler::ReferenceEnsures& refs) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, refs.memoKey());
  // Also the text masters of roles and profiles and the plugged ensures of
  // the tables a user names (ensureUserJoinSchemas).
  ensureUserSchema(ctx, db, identity, refs);
  ensureRolePermissionLinkSchema(ctx, db);
  ensureUserRoleFullAccessSchema(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  // The list reads its total and its pages by id down the key, each way.
  handler::ensureKeptCount(ctx, db, userKeptCount());
  // Far pages by id read from their block of ids.
  ensureUserIdBlocks(ctx, db);
  // Each sort by a joined name reads its names' groups.
  for (const auto& [order, sort] : userJoinedSorts()) org::ensureJoinedNameSort(ctx, db, sort);
  ensureUserNameSort(ctx, db);
  db::ensureIndexOncePerDatabase(ctx, db, "IX_user_id_desc", "user",
                                 "CREATE DESCENDING INDEX \"IX_user_id_desc\" ON \"user\" (\"userId\")");
  ensureUserSearchCounts(ctx, db);
}

namespace {

// A write to a row a user names logs the users naming it: its name or
// code, its deletion, and for a permission the users of the roles linked
// to it. The user names themselves are not searched (only their lookup
// hash is stored), so nothing of them is logged or kept.
const handler::SearchTouches& userSearchTouches() {
  static const handler::SearchTouches t{
      .name = "userSearch",
      .table = "userSearchTouch",
      .watched = {"userIsDeleted", "userRoleId", "userPermissionId", "userBranchId", "userDepartmentId",
                  "userEmployeeAccountId"},
      .also = {{.table = "user", .idColumn = "userId", .ownerColumn = "userId", .columns = {}}},
      .named = {
          {"account", "accountId", {"accountTxt", "accountCode", "accountIsDeleted"}, "userEmployeeAccountId"},
          {"userRole", "userRoleId", {"userRoleTxt", "userRoleIsDeleted"}, "userRoleId"},
          {"userPermission", "userPermissionId", {"userPermissionCode", "userPermissionIsDeleted"}, "userPermissionId"},
          {"userPermission",
           "userPermissionId",
           {"userPermissionCode", "userPermissionIsDeleted"},
           "",
           "o.\"userRoleId\" IN (SELECT l.\"rolePermissionLinkRoleId\" FROM \"rolePermissionLink\" l "
           "WHERE l.\"rolePermissionLinkPermissionId\" = {0})"},
          // A role's permission is its live link of lowest id.
          {"rolePermissionLink",
           "rolePermissionLinkRoleId",
           {"rolePermissionLinkId", "rolePermissionLinkPermissionId", "rolePermissionLinkIsDeleted"},
           "userRoleId"},
          {"branch", "branchId", {"branchTxt", "branchIsDeleted"}, "userBranchId"},
          {"department", "departmentId", {"departmentTxt", "departmentIsDeleted"}, "userDepartmentId"},
      }};
  return t;
}

}  // namespace

// The list's search conditions, each over the row the user query joins.
const handler::KeptSearchCount& userSearchKeptCount() {
  static const handler::KeptSearchCount k{
      .list = "userSearch",
      .touches = &userSearchTouches(),
      .counted = "i.\"userIsDeleted\" IS DISTINCT FROM TRUE",
      .contains =
          "EXISTS (SELECT 1 FROM \"account\" emp WHERE emp.\"accountId\" = i.\"userEmployeeAccountId\" "
          "AND emp.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND (emp.\"accountTxt\" CONTAINING CAST(? AS "
          "VARCHAR(8191)) OR emp.\"accountCode\" CONTAINING CAST(? AS VARCHAR(8191)))) "
          "OR EXISTS (SELECT 1 FROM \"userRole\" r WHERE r.\"userRoleId\" = i.\"userRoleId\" "
          "AND r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND r.\"userRoleTxt\" CONTAINING CAST(? AS "
          "VARCHAR(8191))) "
          "OR EXISTS (SELECT 1 FROM \"userPermission\" p WHERE p.\"userPermissionId\" = i.\"userPermissionId\" "
          "AND p.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE AND p.\"userPermissionCode\" CONTAINING CAST(? AS "
          "VARCHAR(8191))) "
          "OR EXISTS (SELECT 1 FROM \"rolePermissionLink\" rpl JOIN \"userPermission\" rp ON rp.\"userPermissionId\" = "
          "rpl.\"rolePermissionLinkPermissionId\" AND rp.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
          "WHERE rpl.\"rolePermissionLinkId\" = (SELECT MIN(l1.\"rolePermissionLinkId\") FROM \"rolePermissionLink\" "
          "l1 WHERE l1.\"rolePermissionLinkRoleId\" = i.\"userRoleId\" AND l1.\"rolePermissionLinkIsDeleted\" IS "
          "DISTINCT FROM TRUE) AND rp.\"userPermissionCode\" CONTAINING CAST(? AS VARCHAR(8191))) "
          "OR EXISTS (SELECT 1 FROM \"branch\" br WHERE br.\"branchId\" = i.\"userBranchId\" "
          "AND br.\"branchIsDeleted\" IS DISTINCT FROM TRUE AND br.\"branchTxt\" CONTAINING CAST(? AS VARCHAR(8191))) "
          "OR EXISTS (SELECT 1 FROM \"department\" d WHERE d.\"departmentId\" = i.\"userDepartmentId\" "
          "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE AND d.\"departmentTxt\" CONTAINING CAST(? AS "
          "VARCHAR(8191)))",
      .containsParams = 7,
      // Counting joins every user: a search a hundred users match already
      // costs more than its key.
      .denseMatches = 100};
  return k;
}

void ensureUserSearchCounts(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The triggers find the users naming a written row by these.
  ensureUserProfileIndexes(ctx, db);
  for (const char* c : {"userEmployeeAccountId", "userBranchId", "userDepartmentId"})
    db::ensureIndexOncePerDatabase(ctx, db, fmt::format("IX_user_search_{}", c), "user",
                                   fmt::format("CREATE INDEX {} ON \"user\" ({})",
                                               db::quote_ident(fmt::format("IX_user_search_{}", c)),
                                               db::quote_ident(c)));
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_rolePermissionLink_search", "rolePermissionLink",
      "CREATE INDEX \"IX_rolePermissionLink_search\" ON \"rolePermissionLink\" (\"rolePermissionLinkPermissionId\")");
  handler::ensureSearchTouches(ctx, db, userSearchTouches());
}

const handler::KeptCount& userKeptCount() {
  static const handler::KeptCount k{.list = "user",
                                    .table = "user",
                                    .counted = "{0}.\"userIsDeleted\" IS DISTINCT FROM TRUE"};
  return k;
}

std::optional<int64_t> validateUserRoleID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0 || !org::txtMasterIDValid(ctx, tx, org::txtMasterBySlug("user-roles"), *id)) {
    fail(codes::kInvalidRole);
  }
  return id;
}

std::optional<int64_t> validateUserPermissionID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) return std::nullopt;
  if (!liveRowCount(ctx, tx,
                    "SELECT 1 FROM \"userPermission\" WHERE \"userPermissionId\" = ? "
                    "AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
                    *id)) {
    fail(codes::kInvalidPermission);
  }
  return id;
}

std::optional<int64_t> validateUserDepartmentID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return requiredOwnedRef(ctx, tx, id, "department",
                          "SELECT 1 FROM \"department\" WHERE \"departmentId\" = ? "
                          "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE",
                          ErrInvalidDepartment);
}

std::optional<int64_t> validateUserEmployeeID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return requiredOwnedRef(ctx, tx, id, "account",
                          "SELECT 1 FROM \"account\" WHERE \"accountId\" = ? AND \"accountType\" = 0 "
                          "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          ErrInvalidEmployee);
}

std::optional<int64_t> validateUserTechnicianWarehouseID(const core::Context& ctx, db::Tx& tx,
                                                         std::optional<int64_t> id, int64_t branchID) {
  if (!id || *id <= 0) return std::nullopt;
  if (!handler::referenceTableExists(ctx, tx, "warehouse")) fail(codes::kInvalidTechnicianWarehouse);
  auto row = tx.query_row(ctx,
                          "SELECT COALESCE(\"warehouseBranchId\", 0) AS \"branchId\", "
                          "COALESCE(\"warehouseIsActive\", TRUE) AS \"active\", "
                          "COALESCE(\"warehouseIsDeleted\", FALSE) AS \"deleted\" "
                          "FROM \"warehouse\" WHERE \"warehouseId\" = ?",
                          {*id});
  if (!row || row->get_bool("deleted") || !row->get_bool("active")) fail(codes::kInvalidTechnicianWarehouse);
  const int64_t whBranch = row->get_int64("branchId");
  if (branchID > 0 && whBranch > 0 && whBranch != branchID) fail(codes::kTechnicianWarehouseBranchMismatch);
  return id;
}

std::string passwordHashOf(const UserWriteRequest& req) {
  const std::string password = trimmed(req.Password);
  if (password.empty() || password.size() > security::kMaxPasswordBytes) return {};
  return security::hash_password(password);
}

NormalizedUserWrite normalizeUserWrite(const core::Context& ctx, db::Tx& tx, const UserIdentity& identity,
                                       int64_t targetUserID, bool isCreate, const UserWriteRequest& req,
                                       const std::string& passwordHash) {
  NormalizedUserWrite w;
  PreparedUsername name = identity.PrepareUsername(req.Username);
  if (userLookupExists(ctx, db::Querier(tx), name.lookup, isCreate ? 0 : targetUserID)) fail(codes::kUsernameExists);
  w.Username = std::move(name.normalized);
  w.EncryptedUsername = std::move(name.encrypted);
  w.Lookup = std::move(name.lookup);

  const std::string password = trimmed(req.Password);
  if (password.empty()) {
    if (isCreate) fail(codes::kPasswordRequired);
  } else {
    if (password.size() > security::kMaxPasswordBytes) fail(codes::kPasswordTooLong);
    w.PasswordHash = passwordHash.empty() ? security::hash_password(password) : passwordHash;
    w.PasswordGiven = true;
  }

  w.RoleID = validateUserRoleID(ctx, tx, req.RoleID);
  w.PermissionID = validateUserPermissionID(ctx, tx, req.PermissionID);
  w.BranchID = handler::validateRequiredBranch(ctx, tx, req.BranchID);
  w.DepartmentID = validateUserDepartmentID(ctx, tx, req.DepartmentID);
  w.EmployeeID = validateUserEmployeeID(ctx, tx, req.EmployeeID);
  w.TechnicianWarehouseID =
      validateUserTechnicianWarehouseID(ctx, tx, req.TechnicianWarehouseID, positiveOrNone(req.BranchID).value_or(0));
  w.IsActive = req.IsActive.value_or(true);
  return w;
}

void enforceUserWriteGrant(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                           const PermissionProfileMaps& maps, const NormalizedUserWrite& w) {
  enforceActorCanGrant(actor, rightsOfUserAssignment(ctx, db, maps, w.RoleID, w.PermissionID));
}

UserListPage listUsers(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                       const PermissionProfileMaps& maps, const http::ListQuery& query) {
  UserListPage page;
  page.Query = query;
  http::ListQuery& q = page.Query;

  std::string orderBy = "u.\"userId\"";
  const std::string key = core::text::ascii_lower(q.SortBy);
  q.SortBy = "id";
  for (const auto& k : kUserSortKeys) {
    if (key == k.key) {
      orderBy = k.orderBy;
      q.SortBy = k.echo;
      break;
    }
  }

  std::string where = " WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  std::optional<std::string> lookupOf;
  if (!q.Search.empty()) {
    const std::string search = cutBytes(q.Search, kSearchBytes);
    where +=
        " AND (COALESCE(emp.\"accountTxt\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(emp.\"accountCode\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(r.\"userRoleTxt\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(p.\"userPermissionCode\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(rp.\"userPermissionCode\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(br.\"branchTxt\", '') CONTAINING CAST(? AS VARCHAR(8191)) "
        "OR COALESCE(d.\"departmentTxt\", '') CONTAINING CAST(? AS VARCHAR(8191))";
    for (int i = 0; i < 7; ++i) params.push_back(search);
    try {
      // The exact user name finds its user; a part of it finds nothing,
      // since only the lookup hash is stored.
      const std::string lookup = identity.LookupHash(NormalizeUsername(q.Search));
      where += " OR u.\"userNameLookup\" = ?";
      params.push_back(lookup);
      lookupOf = lookup;
    } catch (const core::Error&) {
      // Not a user name: the other fields alone decide.
    }
    where += ")";
  }

  const std::string dir = q.SortDir == "desc" ? "DESC" : "ASC";
  const std::string searched = cutBytes(q.Search, kSearchBytes);
  // By id one order serves both ways.
  const bool byId = orderBy == "u.\"userId\"", reversed = byId && dir == "DESC";
  // The live users' ids at skip.. skip+take by id, dir's way: far from the
  // start from their block of ids.
  const auto liveIdsAt = [&](int64_t skip, int64_t take) {
    if (skip >= kUserIdBlockIds)
      if (auto ids = userIdsAtTx(ctx, tx, skip, take, reversed, &page.IdBlocksDue)) return std::move(*ids);
    std::vector<int64_t> ids;
    for (auto r = tx.query(ctx,
                           "SELECT FIRST ? SKIP ? u.\"userId\" FROM \"user\" u WHERE u.\"userIsDeleted\" IS "
                           "DISTINCT FROM TRUE ORDER BY u.\"userId\" " +
                               dir,
                           {take, skip});
         r.next();)
      ids.push_back(r.get_int64(0));
    return ids;
  };
  const std::string keptDir = byId ? "ASC" : dir;
  std::optional<handler::SearchTouchMark> mark;
  handler::App* app = handler::appOf(ctx);
  if (app && !q.Search.empty() && orderBy != kUserSortKeys[4].orderBy &&
      !(lookupOf && userLookupExists(ctx, db::Querier(tx), *lookupOf, 0)))
    mark = handler::searchTouchMarkTx(ctx, tx, userSearchKeptCount(), false);
  if (mark) {
    if (auto kept = app->replies.find(mark->database, orderedMatchesKey(searched, orderBy, keptDir), mark->mark)) {
      const std::vector<int64_t> ordered = unpackedIds(*kept);
      page.TotalCount = static_cast<int64_t>(ordered.size());
      http::applyListAll(q, page.TotalCount);
      page.Items = userRowsOf(ctx, db, tx, identity, maps, pageOf(ordered, q, reversed));
      return page;
    }
  }

  // Every join of the user query meets at most one row (keys, and the one
  // link of lowest id), so without a search the live users alone give the
  // count; the joins cost most of a page of 50 over thousands of users.
  const std::string countFrom = q.Search.empty() ? std::string(" FROM \"user\" u") : userQueryFromSQL();
  // The live users are kept; so is a search most users match, the only
  // filter: the users whose joined names hold it, and the one its name may
  // find besides. A search naming a user is never made a key (its text is
  // kept).
  std::optional<int64_t> kept;
  bool namesUser = false;
  // The live users: a search's pages and the way each master is read
  // depend on them.
  const std::optional<int64_t> users = handler::keptCountTx(ctx, db::Querier(tx), userKeptCount(), {}, &page.CountDue);
  if (q.Search.empty()) {
    kept = users;
  } else if (handler::searchCanBeKept(userSearchKeptCount(), q.Search)) {
    kept = handler::keptSearchCountTx(ctx, tx, userSearchKeptCount(), q.Search, &page.SearchCountDue);
    // Until its key stands, the count this process made of it answers as
    // the key would (the user its name finds is added below); in id order
    // while the walk down the key to the page stays short, else its
    // matches are read again for the page's ids.
    if (!kept) {
      if (auto n = handler::countedSearchTx(ctx, tx, userSearchKeptCount(), q.Search, &page.SearchCountDue)) {
        page.SearchToKeep = q.Search;
        if (orderBy != "u.\"userId\"" ||
            (!q.All &&
             handler::pageWalkStaysShort(std::min(http::listSkip(q), INT64_MAX - q.PageSize) + q.PageSize, *n, users)))
          kept = n;
      }
    }
  }
  // A search few users match reads those users alone; many walk the key
  // (by id) or every user. Below kCountedMatches no part was cut short, so
  // the union's count is the total.
  std::optional<std::vector<int64_t>> counted;
  // Thousands of users naming the rows of one master that hold the search
  // are counted from the users kept per row, not each tested.
  std::optional<MasterMatches> dense;
  bool denseAsked = false;
  const auto denseMatches = [&]() -> const std::optional<MasterMatches>& {
    if (!denseAsked && !q.Search.empty())
      dense = masterSearchMatches(ctx, db, tx, q.Search, lookupOf, users, &page.JoinedCountDue);
    denseAsked = true;
    return dense;
  };
  if (!q.Search.empty() && !(kept && *kept > kFewMatches) && !(!kept && denseMatches())) {
    if (auto few = fewSearchMatches(ctx, db, tx, q.Search, lookupOf, users)) {
      std::vector<int64_t> matches;
      for (auto r = tx.query(ctx, "SELECT f.\"id\" FROM (" + few->sql + ") f", few->params); r.next();)
        matches.push_back(r.get_int64(0));
      const auto n = static_cast<int64_t>(matches.size());
      if (n <= kCountedMatches) {
        std::sort(matches.begin(), matches.end());
        counted = std::move(matches);
      }
      if (n <= kFewMatches) {
        page.TotalCount = n;
        // Kept as before, though its pages read the few.
        if (!kept && handler::searchCountWorthKeeping(userSearchKeptCount(), q.Search, n) &&
            !(lookupOf && userLookupExists(ctx, db::Querier(tx), *lookupOf, 0)))
          page.SearchToKeep = q.Search;
        http::applyListAll(q, page.TotalCount);
        if (n == 0) return page;
        // The matches' rows alone, joined as the user query joins them
        // (each match is a live user); equal names in id order.
        static const std::string sql = [] {
          const std::string &all = userQuerySQL(), &from = userQueryFromSQL(), user = " FROM \"user\" u ";
          const size_t select = std::strlen("SELECT");
          return "SELECT FIRST ? SKIP ?" + all.substr(select, all.size() - from.size() - select) +
                 " FROM ({}) f LEFT JOIN \"user\" u ON u.\"userId\" = f.\"id\" " + from.substr(user.size()) +
                 " ORDER BY {} {}{}";
        }();
        std::vector<db::Value> args{q.PageSize, http::listSkip(q)};
        args.insert(args.end(), few->params.begin(), few->params.end());
        db::Rows rows = tx.query(ctx,
                                 fmt::format(fmt::runtime(sql), few->sql, orderBy, q.SortDir == "desc" ? "DESC" : "ASC",
                                             orderBy == "u.\"userId\"" ? "" : ", u.\"userId\""),
                                 args);
        while (rows.next()) page.Items.push_back(scanUserRow(ctx, db, rows, identity, maps));
        return page;
      }
    }
  }
  if (kept && lookupOf) {
    std::vector<db::Value> p(userSearchKeptCount().containsParams, db::Value(cutBytes(q.Search, kSearchBytes)));
    p.emplace_back(*lookupOf);
    auto r = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*), COALESCE(SUM(IIF({}, 0, 1)), 0) FROM \"user\" i "
                                      "WHERE i.\"userNameLookup\" = ? AND {}",
                                      userSearchKeptCount().contains, userSearchKeptCount().counted),
                          p);
    namesUser = r->get_int64(0) > 0;
    *kept += r->get_int64(1);
  }
  page.TotalCount = kept      ? *kept
                    : counted ? static_cast<int64_t>(counted->size())
                    : dense   ? dense->total()
                              : tx.query_row(ctx, "SELECT COUNT(*)" + countFrom + where, params)->get_int64(0);
  if (!kept && !q.Search.empty() && !namesUser &&
      handler::searchCountWorthKeeping(userSearchKeptCount(), q.Search, page.TotalCount)) {
    namesUser = lookupOf && userLookupExists(ctx, db::Querier(tx), *lookupOf, 0);
    if (!namesUser) {
      page.SearchToKeep = q.Search;
      // No user has it for a name: the count is the key's.
      handler::keepCountedSearchTx(ctx, tx, userSearchKeptCount(), q.Search, page.TotalCount);
    }
  }
  http::applyListAll(q, page.TotalCount);
  std::optional<std::vector<int64_t>> joinedIds;
  // A search every live user matches, or all but a few, pages as the list
  // does: the list's rows up to the page's end, the few left out taken out.
  std::optional<std::vector<int64_t>> leftOut;
  if (!q.Search.empty() && users && orderBy != kUserSortKeys[4].orderBy) {
    if (page.TotalCount == *users) {
      leftOut.emplace();
    } else if (!q.All && page.TotalCount > kCountedMatches) {
      const auto& d = denseMatches();
      // By id or by the employee's name a page is read from its place in
      // the whole list at any depth; other sorts read it from the start.
      if (d && d->unmatched && d->total() == page.TotalCount &&
          (byId || orderBy == kUserSortKeys[0].orderBy ||
           std::min(http::listSkip(q), INT64_MAX / 4) + q.PageSize + static_cast<int64_t>(d->unmatched->size()) <=
               kCountedMatches))
        leftOut = d->unmatched;
    }
  }
  // From the page's place: the list's rows with room for the few left
  // out, moved on by those of them before its first row.
  const bool fromPlace = leftOut && !leftOut->empty() && (byId || orderBy == kUserSortKeys[0].orderBy);
  if (fromPlace && byId) {
    std::vector<int64_t> ids = liveIdsAt(http::listSkip(q), q.PageSize + static_cast<int64_t>(leftOut->size()));
    const auto before = ids.empty() ? 0 : std::count_if(leftOut->begin(), leftOut->end(), [&](int64_t id) {
      return reversed ? id > ids.front() : id < ids.front();
    });
    std::erase_if(ids, [&](int64_t id) { return std::binary_search(leftOut->begin(), leftOut->end(), id); });
    const auto from = std::min<size_t>(static_cast<size_t>(before), ids.size());
    const auto to = std::min<size_t>(from + static_cast<size_t>(q.PageSize), ids.size());
    joinedIds = std::vector<int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                     ids.begin() + static_cast<std::ptrdiff_t>(to));
  } else if (fromPlace) {
    joinedIds = userIdsByNameLeavingOutTx(ctx, tx, q, *users, *leftOut, &page.NameSortDue, page.Marks);
  }
  // Not kept by name yet: from the start, where that stays short.
  if (fromPlace && !joinedIds &&
      std::min(http::listSkip(q), INT64_MAX / 4) + q.PageSize + static_cast<int64_t>(leftOut->size()) > kCountedMatches)
    leftOut.reset();
  if (leftOut && !joinedIds) {
    http::ListQuery reach = q;
    if (!leftOut->empty()) {
      reach.Page = 1;
      reach.PageSize = http::listSkip(q) + q.PageSize + static_cast<int64_t>(leftOut->size());
    }
    std::optional<std::vector<int64_t>> ids;
    if (byId) {
      ids = liveIdsAt(http::listSkip(reach), reach.PageSize);
    } else {
      ids = userIdsByJoinedName(ctx, tx, orderBy, reach, *users, &page.JoinedCountDue, &page.NameSortDue, page.Marks);
    }
    if (ids && !leftOut->empty()) {
      std::erase_if(*ids, [&](int64_t id) { return std::binary_search(leftOut->begin(), leftOut->end(), id); });
      const auto from = std::min<size_t>(static_cast<size_t>(http::listSkip(q)), ids->size());
      const auto to = std::min<size_t>(from + static_cast<size_t>(q.PageSize), ids->size());
      ids = std::vector<int64_t>(ids->begin() + static_cast<std::ptrdiff_t>(from),
                                 ids->begin() + static_cast<std::ptrdiff_t>(to));
    }
    joinedIds = std::move(ids);
  } else if (q.Search.empty() && orderBy != "u.\"userId\"") {
    if (!q.All && http::listSkip(q) >= kUserIdBlockIds)
      joinedIds = idsByMasterGroupsTx(ctx, tx, orderBy, q, &page.IdBlocksDue);
    if (!joinedIds)
      joinedIds = userIdsByJoinedName(ctx, tx, orderBy, q, page.TotalCount, &page.JoinedCountDue, &page.NameSortDue,
                                      page.Marks);
  }
  // Other sorts, and later pages in id order, read every match in the
  // page's order once: the few the rows holding the search name, else
  // every user tested; kept for the next pages. A first page by id walks
  // down the key, as do the short walks of a search too dense to count
  // from its rows.
  const bool walks = byId && !counted && !q.All && (http::listSkip(q) == 0 || page.TotalCount > kCountedMatches) &&
                     handler::pageWalkStaysShort(std::min(http::listSkip(q), INT64_MAX - q.PageSize) + q.PageSize,
                                                 page.TotalCount, users);
  // By the employee's name, a page near either end of a search the rows of
  // one master hold for most of its matches walks the kept names, testing
  // each user, rather than sorting every match.
  if (!joinedIds && orderBy == kUserSortKeys[0].orderBy && !counted && !q.All && page.TotalCount > kCountedMatches) {
    const auto& d = denseMatches();
    const int64_t skip = std::min(http::listSkip(q), page.TotalCount);
    const int64_t upTo = std::min(std::min(skip, INT64_MAX - q.PageSize) + q.PageSize, page.TotalCount - skip);
    if (d && d->total() == page.TotalCount &&
        static_cast<int64_t>(d->ids.size() + d->others.size()) <= kNamedMasterRows &&
        handler::pageWalkStaysShort(upTo, page.TotalCount, users)) {
      std::vector<db::Value> args(d->ids.begin(), d->ids.end());
      std::string holds = "u." + db::quote_ident(d->column) + " IN (" + db::placeholders(d->ids.size()) + ")";
      if (!d->others.empty()) {
        holds += " OR u.\"userId\" IN (" + db::placeholders(d->others.size()) + ")";
        args.insert(args.end(), d->others.begin(), d->others.end());
      }
      joinedIds = userIdsByNameWhereTx(ctx, tx, q, page.TotalCount, holds, args, &page.NameSortDue);
    }
  }
  // By id, a far page of a search the rows of one master hold for
  // thousands reads from its place among the blocks of their users.
  if (!joinedIds && byId && !counted && !q.All && page.TotalCount > kCountedMatches &&
      http::listSkip(q) >= kUserIdBlockIds) {
    const auto& d = denseMatches();
    if (d && d->total() == page.TotalCount)
      joinedIds = userIdsAtAmongTx(ctx, tx, d->column, d->ids, d->others, http::listSkip(q), q.PageSize, reversed,
                                   &page.IdBlocksDue);
  }
  if (!joinedIds && mark && !walks) {
    std::vector<int64_t> ordered;
    const auto& d = counted || page.TotalCount <= kCountedMatches ? dense : denseMatches();
    const bool fewMasterRows = d && static_cast<int64_t>(d->ids.size() + d->others.size()) <= kNamedMasterRows;
    // By a master's name the matches are ranked here, not sorted by their
    // names in the database.
    std::optional<NameRanks> ranks;
    if (!byId && (counted || fewMasterRows)) ranks = masterNameRanks(ctx, tx, orderBy);
    const auto marks = [](size_t n) {
      std::string out;
      for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
      return out;
    };
    // The users naming the master's rows, and the others by id.
    const auto denseWhere = [&] {
      return " WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND (u." + db::quote_ident(d->column) + " IN (" +
             marks(d->ids.size()) + ")" +
             (d->others.empty() ? std::string() : " OR u.\"userId\" IN (" + marks(d->others.size()) + ")") + ")";
    };
    const auto denseArgs = [&] {
      std::vector<db::Value> args(d->ids.begin(), d->ids.end());
      args.insert(args.end(), d->others.begin(), d->others.end());
      return args;
    };
    if (counted && byId) {
      ordered = *counted;
    } else if (ranks && counted) {
      // The counted matches by their ids: the search is not tested again.
      ordered = rankedIds(db::query_id_list(tx, ctx,
                                            "SELECT u.\"userId\", u." + db::quote_ident(ranks->column) +
                                                " FROM \"user\" u WHERE u.\"userId\" IN ({ids})",
                                            *counted),
                          *ranks, dir == "DESC");
    } else if (ranks && fewMasterRows) {
      ordered = rankedIds(tx.query(ctx,
                                   "SELECT u.\"userId\", u." + db::quote_ident(ranks->column) + " FROM \"user\" u" +
                                       denseWhere(),
                                   denseArgs()),
                          *ranks, dir == "DESC");
    } else {
      const std::string tie = byId ? "" : ", u.\"userId\"";
      std::vector<db::Value> args;
      std::string sql;
      // Below kCountedMatches no part of the union is cut short.
      std::optional<FewMatches> few;
      if (counted || page.TotalCount <= kCountedMatches) few = fewSearchMatches(ctx, db, tx, q.Search, lookupOf, users);
      if (few) {
        // Only the sort's own row joins: the union tested the search. Its
        // outer join reads the matches first, each user by its id.
        sql = "SELECT u.\"userId\" FROM (" + few->sql + ") f LEFT JOIN \"user\" u ON u.\"userId\" = f.\"id\"" +
              sortJoinOf(orderBy) + " ORDER BY " + orderBy + " " + keptDir + tie;
        args = few->params;
      } else if (fewMasterRows) {
        sql = "SELECT u.\"userId\" FROM \"user\" u" + sortJoinOf(orderBy) + denseWhere() + " ORDER BY " + orderBy +
              " " + keptDir + tie;
        args = denseArgs();
      } else {
        sql = "SELECT u.\"userId\"" + userQueryFromSQL() + where + " ORDER BY " + orderBy + " " + keptDir + tie;
        args = params;
      }
      for (auto r = tx.query(ctx, sql, args); r.next();) ordered.push_back(r.get_int64(0));
    }
    if (static_cast<int64_t>(ordered.size()) == page.TotalCount) {
      if (auto keep = handler::searchTouchMarkTx(ctx, tx, userSearchKeptCount(), true); keep && keep->mark == mark->mark)
        app->replies.keep(keep->database, orderedMatchesKey(searched, orderBy, keptDir), keep->mark,
                          std::make_shared<const std::string>(packedIds(ordered)));
      joinedIds = pageOf(ordered, q, reversed);
    }
  }
  // The counted matches in id order give the page's ids at once.
  if (!joinedIds && counted && !kept && orderBy == "u.\"userId\"") {
    if (dir == "DESC") std::reverse(counted->begin(), counted->end());
    const auto from = std::min<size_t>(static_cast<size_t>(http::listSkip(q)), counted->size());
    const auto to = std::min<size_t>(from + static_cast<size_t>(q.PageSize), counted->size());
    joinedIds = std::vector<int64_t>(counted->begin() + static_cast<std::ptrdiff_t>(from),
                                     counted->begin() + static_cast<std::ptrdiff_t>(to));
  }
  if ((q.Search.empty() && orderBy == "u.\"userId\"") || joinedIds) {
    // The page's ids down the key (or the names' groups) first; the joins
    // for the page's rows only.
    std::vector<int64_t> ids;
    if (joinedIds) {
      ids = std::move(*joinedIds);
    } else {
      ids = liveIdsAt(http::listSkip(q), q.PageSize);
    }
    page.Items = userRowsOf(ctx, db, tx, identity, maps, ids);
    return page;
  }

  static const std::size_t selectLen = std::strlen("SELECT");
  // The paging is bound: every page shares one prepared statement.
  const std::string sql = fmt::format("SELECT FIRST ? SKIP ?{}{} ORDER BY {} {}", userQuerySQL().substr(selectLen),
                                      where, orderBy, q.SortDir == "desc" ? "DESC" : "ASC");
  std::vector<db::Value> args{q.PageSize, http::listSkip(q)};
  args.insert(args.end(), params.begin(), params.end());
  db::Rows rows = tx.query(ctx, sql, args);
  page.Items.reserve(rows.size());
  while (rows.next()) page.Items.push_back(scanUserRow(ctx, db, rows, identity, maps));
  return page;
}

UserRow readUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                 const PermissionProfileMaps& maps, int64_t userID) {
  if (userID <= 0) fail(codes::kNotFound);
  auto row = loadUserRowTx(ctx, db, tx, identity, maps, userID);
  if (!row) fail(codes::kNotFound);
  return *row;
}

UserRow insertUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                   const PermissionProfileMaps& maps, const session::UserInfo* actor, const NormalizedUserWrite& w) {
  enforceUserWriteActor(actor, 0, true);
  int64_t id = 0;
  try {
    id = tx.query_row(ctx,
                      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
                      "\"userPermissionId\", \"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", "
                      "\"userTechnicianWarehouseId\", \"userIsActive\", \"userIsDeleted\", \"userUserId\", "
                      "\"userDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) "
                      "RETURNING \"userId\"",
                      {w.EncryptedUsername, w.Lookup, w.PasswordHash, w.RoleID, w.PermissionID, w.BranchID,
                       w.DepartmentID, w.EmployeeID, w.TechnicianWarehouseID, w.IsActive, nullIntPtr(actorID(actor))})
             ->get_int64(0);
  } catch (const std::exception& e) {
    if (db::isUniqueConstraintErr(&e)) fail(codes::kUsernameExists);
    throw;
  }
  if (auto row = loadUserRowTx(ctx, db, tx, identity, maps, id)) return *row;
  UserRow bare;
  bare.ID = id;
  bare.Username = w.Username;
  bare.IsActive = w.IsActive;
  return bare;
}

UserRow updateUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                   const PermissionProfileMaps& maps, const FullAccessWriteLock& lock, const session::UserInfo* actor,
                   int64_t userID, const NormalizedUserWrite& w) {
  if (userID <= 0) fail(codes::kNotFound);
  enforceUserWriteActor(actor, userID, false);
  const int64_t before = countActiveFullAccessUsers(ctx, db, tx, 0, nullptr, &maps);

  std::string sql =
      "UPDATE \"user\" SET \"userName\" = ?, \"userNameLookup\" = ?, \"userRoleId\" = ?, \"userPermissionId\" = ?, "
      "\"userBranchId\" = ?, \"userDepartmentId\" = ?, \"userEmployeeAccountId\" = ?, "
      "\"userTechnicianWarehouseId\" = ?, \"userIsActive\" = ?, \"userUserId\" = ?, "
      "\"userDateTime\" = CURRENT_TIMESTAMP";
  std::vector<db::Value> params{w.EncryptedUsername,
                                w.Lookup,
                                w.RoleID,
                                w.PermissionID,
                                w.BranchID,
                                w.DepartmentID,
                                w.EmployeeID,
                                w.TechnicianWarehouseID,
                                w.IsActive,
                                nullIntPtr(actorID(actor))};
  if (w.PasswordGiven) {
    sql += ", \"userPassword\" = ?";
    params.push_back(w.PasswordHash);
  }
  sql += " WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE";
  params.push_back(userID);
  if (tx.exec(ctx, sql, params) == 0) fail(codes::kNotFound);
  assertLastFullAccessUserRemains(ctx, db, tx, lock, before, &maps);

  if (auto row = loadUserRowTx(ctx, db, tx, identity, maps, userID)) return *row;
  UserRow bare;
  bare.ID = userID;
  return bare;
}

void deleteUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const PermissionProfileMaps& maps,
                const FullAccessWriteLock& lock, const session::UserInfo* actor, int64_t userID) {
  if (userID <= 0) fail(codes::kNotFound);
  enforceUserDeleteActor(actor, userID);
  const int64_t before = countActiveFullAccessUsers(ctx, db, tx, 0, nullptr, &maps);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The unique index covers deleted rows: the tombstone frees the name.
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"user\" SET \"userIsDeleted\" = TRUE, \"userNameLookup\" = ?, \"userUserId\" = ?, "
                            "\"userDateTime\" = CURRENT_TIMESTAMP WHERE \"userId\" = ? "
                            "AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                            {fmt::format("del:{}:{}", userID, nanos), nullIntPtr(actorID(actor)), userID});
  if (n == 0) fail(codes::kNotFound);
  assertLastFullAccessUserRemains(ctx, db, tx, lock, before, &maps);
}

void afterUserWriteCommit(const core::Context& ctx, const DbPtr& db, session::Manager& sessions,
                          const session::UserInfo& actor, std::string_view action, int64_t userID) {
  permissionepoch::Bump();
  if (action != kUserCreateAction) sessions.RevokeAllSessionsForUser(userID);
  logUserAdminChange(ctx, db, action, userID, "", actor);
}

}  // namespace qorvan::auth
