#include "stock/stock_list_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "http/lists/list_skip.hpp"
#include "handler/app.hpp"
#include "handler/party_text_search.hpp"
#include "handler/search_fill.hpp"
#include "masters/grouped_page.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "masters/tree_page.hpp"
#include "stock/stock_list_filters.hpp"

namespace qorvan::stock {
namespace {

using db::quote_ident;

struct Cols {
  std::string table, id, number, date, status, live;
  std::vector<std::string> warehouses;
  explicit Cols(const StockListTable& t) : table(quote_ident(std::string(t.table))) {
    const std::string s(t.table);
    id = "h." + quote_ident(s + "Id");
    number = "h." + quote_ident(s + "DocumentNo");
    date = "h." + quote_ident(s + "Date");
    status = "h." + quote_ident(s + "Status");
    live = "h." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE";
    for (const std::string& w : t.warehouses) warehouses.push_back("h." + quote_ident(w));
  }
};

// A tie of the whole sort (its key's rows) larger than this is left in the
// order its index gives.
constexpr int64_t kMaxTie = 10000;

using org::PageGroup;

// Whether a walk from the first row to upTo of `matches` among `rows` reads
// fewer rows than sorting all the search's matches (allMatches, each read
// by its id for several walked ones) would, and at most kMarklessWalk.
constexpr int64_t kMarklessWalk = 10000;
bool walkBeatsSort(int64_t upTo, int64_t matches, std::optional<int64_t> rows, int64_t allMatches) {
  if (!rows || matches <= 0) return false;
  const double walked = static_cast<double>(upTo) * static_cast<double>(*rows) / static_cast<double>(matches);
  return walked <= static_cast<double>(std::min(kMarklessWalk, 4 * allMatches));
}

// Set on a deleted row only: its index holds the few deleted rows apart.
std::string goneKey(const StockListTable& t, std::string_view alias) {
  return fmt::format("IIF({}{} IS TRUE, 1, NULL)", alias, quote_ident(std::string(t.table) + "IsDeleted"));
}

// A search over the list's own texts and its warehouses' names.
handler::PartyTextSearch warehousesSearch(const StockListTable& t) {
  const std::string s(t.table);
  return {.index = &stockListSearchIndex(t),
          .table = s,
          .idColumn = s + "Id",
          .partyColumns = t.warehouses,
          .partyTable = "warehouse",
          .partyId = "warehouseId",
          .partyName = "warehouseTxt",
          .partyDeleted = "warehouseIsDeleted"};
}

// The live warehouses whose name contains the search, in id order, among
// those the live documents name (the kept counts' keys): the documents sit
// in a few of what may be very many warehouses, and only those few names
// are read. Where the counts are not kept yet or name too many, every
// warehouse's name is tested (nullopt as partiesNamedTx).
std::optional<std::vector<int64_t>> warehousesNamedTx(const core::Context& ctx, db::Tx& tx, const StockListTable& t,
                                                      const std::string& search) {
  const std::vector<handler::KeptCount> kept = stockListKeptCounts(t);
  std::vector<db::Value> lists, args{static_cast<int64_t>(db::kMaxInList) + 1};
  std::string keyed;
  for (const handler::KeptCount& k : kept) {
    lists.emplace_back(k.list);
    keyed += (keyed.empty() ? "" : " OR ") + handler::keptCountRowsOf(args, k.list, true);
  }
  args.emplace_back(search);
  std::vector<int64_t> out;
  size_t held = 0;
  try {
    const auto based = tx.query_row(ctx,
                                    fmt::format("SELECT COUNT(*) FROM \"keptCountBase\" WHERE \"keptCountBaseList\" "
                                                "IN ({})",
                                                db::placeholders(lists.size())),
                                    lists);
    if (!based || based->get_int64(0) < static_cast<int64_t>(kept.size()))
      return handler::partiesNamedTx(ctx, tx, warehousesSearch(t), search);
    // The counts' rows grouped first, each held warehouse then read by its key.
    for (db::Rows r = tx.query(ctx,
                               fmt::format("SELECT k.\"id\", w.\"warehouseId\" FROM (SELECT FIRST ? "
                                           "\"keptCountKeyId\" AS \"id\" FROM \"keptCount\" WHERE {} GROUP BY 1 "
                                           "HAVING SUM(\"keptCountRows\") > 0) k LEFT JOIN \"warehouse\" w ON "
                                           "w.\"warehouseId\" = k.\"id\" AND w.\"warehouseTxt\" CONTAINING CAST(? "
                                           "AS VARCHAR(222)) AND w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                                           keyed),
                               args);
         r.next();) {
      ++held;
      if (!r.is_null(1)) out.push_back(r.get_int64(1));
    }
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return handler::partiesNamedTx(ctx, tx, warehousesSearch(t), search);
  }
  if (held > db::kMaxInList) return handler::partiesNamedTx(ctx, tx, warehousesSearch(t), search);
  std::sort(out.begin(), out.end());
  return out;
}

// The total of a search from the text index, where its key names exactly
// the documents whose number or kind contains the search: with no warehouse
// named and no other filter, the documents the index names less the deleted
// ones among them, read without a match's row; else the matches of the
// index and the warehouses' documents counted through their indexes (those
// of one warehouse column kept). nullopt where that does not hold (the key
// is not exact, too many warehouses or texts are named): the caller reads
// the matches.
std::optional<int64_t> searchTotalTx(const core::Context& ctx, db::Tx& tx, const Cols& c, const StockListTable& t,
                                     const StockListFilter& f, const std::optional<std::vector<int64_t>>& named,
                                     std::optional<int64_t> rows, bool* due) {
  if (!db::textSearchKeyIsExact(f.search)) return std::nullopt;
  const handler::PartyTextSearch s = warehousesSearch(t);
  if (!named) return std::nullopt;
  const std::string others = f.where.substr(f.searchEnd);
  const std::vector<db::Value> otherParams(f.params.begin() + static_cast<ptrdiff_t>(f.searchParams), f.params.end());
  if (named->empty() && others.empty()) {
    // The texts of a quarter of the rows already cost more than the table.
    const int64_t limit = std::max<int64_t>(100, rows.value_or(0) / 4);
    const std::optional<int64_t> owners = db::textSearchOwnersNamed(ctx, tx, *s.index, f.search, limit);
    if (!owners) return std::nullopt;
    if (*owners == 0) return 0;
    std::vector<std::string> exprs = {"COALESCE(" + c.number + ", '')"};
    if (!t.kind.empty()) exprs.push_back(fmt::format("COALESCE(h.{}, '')", quote_ident(t.kind)));
    const std::vector<std::string_view> views(exprs.begin(), exprs.end());
    std::vector<db::Value> args;
    const std::string own = handler::containingSQL(views, f.search, args);
    args.emplace_back(*owners + 1);
    const auto gone = tx.query_row(ctx,
                                   fmt::format("SELECT COUNT(*), COUNT(IIF({}, 1, NULL)) FROM (SELECT FIRST ? h.* "
                                               "FROM {} h WHERE {} = 1) h",
                                               own, c.table, goneKey(t, "h.")),
                                   args);
    if (gone->get_int64(0) > *owners) return std::nullopt;
    return *owners - gone->get_int64(1);
  }
  if (named->empty()) {
    // The own texts alone match: the documents the index names, each read once.
    std::vector<db::Value> args{db::textSearchKey(f.search)};
    args.insert(args.end(), otherParams.begin(), otherParams.end());
    return tx
        .query_row(ctx,
                   "SELECT COUNT(*)" + db::textSearchFrom(*s.index, t.table, "h", s.idColumn) + " WHERE " + c.live +
                       others,
                   args)
        ->get_int64(0);
  }
  const std::vector<handler::KeptCount> kept = stockListKeptCounts(t);
  return handler::partyTextSearchCountTx(ctx, tx, s, "h", " WHERE " + c.live + others, otherParams, f.search, "", {},
                                         *named, others.empty() ? &kept.front() : nullptr, due);
}

// The kept rows per pair of warehouses (and status, from a text key of
// stockListPairsByStatus) as the transaction sees them; nullopt before the
// base is written.
using PairKey = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
struct PairStatus {
  PairKey pair;
  std::optional<std::string> status;
  auto operator<=>(const PairStatus&) const = default;
};
std::optional<std::map<PairStatus, int64_t>> keptPairsTx(const core::Context& ctx, db::Tx& tx,
                                                         const handler::KeptCount& k, bool* due,
                                                         bool withStatus = false) {
  std::map<PairStatus, int64_t> out;
  try {
    const auto base =
        tx.query_row(ctx, "SELECT COUNT(*) FROM \"keptCountBase\" WHERE \"keptCountBaseList\" = ?", {k.list});
    if (!base || base->get_int64(0) == 0) {
      *due = true;
      return std::nullopt;
    }
    std::vector<db::Value> args;
    const std::string own = handler::keptCountRowsOf(args, k.list);
    int64_t rows = 0;
    for (db::Rows r = tx.query(ctx,
                               fmt::format("SELECT \"keptCountKeyId\", \"keptCountKeyText\", SUM(\"keptCountRows\"), "
                                           "COUNT(*) FROM \"keptCount\" WHERE {} GROUP BY 1, 2",
                                           own),
                               args);
         r.next();) {
      std::optional<int64_t> to;
      std::optional<std::string> status;
      if (withStatus) {
        // A key too long to keep is none: not told apart.
        if (r.is_null(1)) return std::nullopt;
        const std::string text = r.get_string(1);
        const size_t bar = text.find('|');
        if (bar == std::string::npos) return std::nullopt;
        if (bar > 0) {
          to = core::text::parse_int64(text.substr(0, bar));
          if (!to) return std::nullopt;
        }
        if (bar + 1 < text.size()) {
          if (text[bar + 1] != '=') return std::nullopt;
          status = text.substr(bar + 2);
        }
      } else if (!r.is_null(1)) {
        to = core::text::parse_int64(r.get_string(1));
        if (!to) return std::nullopt;
      }
      out[{{r.opt_int64(0), to}, status}] += r.opt_int64(2).value_or(0);
      rows += r.get_int64(3);
    }
    // Unfolded rows many over the keys: a fold is due.
    if (rows > static_cast<int64_t>(out.size()) + 64) *due = true;
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    *due = true;
    return std::nullopt;
  }
  return out;
}

// The matches of a search that names warehouses, under no filter but the
// status, counted from the kept counts: every live document (of the status)
// less those whose warehouses are none of them named, plus those of these
// whose own texts match (the text index's few). Where the list has two
// warehouse columns those of neither named are read, down the columns'
// indexes, and only while they are under half the rows. bySort: the
// matches per key of the sort's warehouse column, where its rows are kept
// (of the status). byStatus, when asked with no status filter: the matches
// per status, the rows of neither named then read grouped by status too.
struct StatusMatches {
  std::optional<std::string> status;
  int64_t rows = 0, matches = 0;  // live rows of the status, matches among them
};
struct NamedSearchCounts {
  int64_t total = 0;
  std::optional<std::map<std::optional<int64_t>, int64_t>> bySort;
  std::optional<std::vector<StatusMatches>> byStatus;  // in the order the database sorts the statuses
};
std::optional<NamedSearchCounts> namedSearchCountsTx(const core::Context& ctx, db::Tx& tx, const Cols& c,
                                                     const StockListTable& t, const StockListFilter& f,
                                                     const std::vector<int64_t>& named, std::optional<size_t> sortColumn,
                                                     bool* due, bool perStatus = false) {
  using Counts = std::map<std::optional<int64_t>, int64_t>;
  if (named.empty() || !f.statusOnlyAfterSearch || f.warehouse || !db::textSearchKeyIsExact(f.search))
    return std::nullopt;
  perStatus = perStatus && !f.status;
  const std::vector<handler::KeptCount> kept = stockListKeptCounts(t);
  // The live rows per status.
  std::vector<std::pair<std::optional<std::string>, int64_t>> statuses;
  if (perStatus) {
    auto m = handler::keptCountsByTextTx(ctx, db::Querier(tx), kept.front(), due);
    if (!m) return std::nullopt;
    statuses = std::move(*m);
  }
  const size_t n = t.warehouses.size();
  Counts ofStatus;
  if (f.status) {
    auto m = handler::keptCountsByIdTx(ctx, db::Querier(tx), kept.front(), due, f.status);
    if (!m) return std::nullopt;
    ofStatus = std::move(*m);
  }
  // One column's documents of the status hold only its keys: its counts of
  // every status are not read.
  std::vector<Counts> all;
  if (n == 1 && f.status) all.push_back(ofStatus);
  for (size_t i = all.size(); i < n; ++i) {
    auto m = handler::keptCountsByIdTx(ctx, db::Querier(tx), kept[i], due);
    if (!m) return std::nullopt;
    all.push_back(std::move(*m));
  }
  if (!f.status) ofStatus = all.front();
  const auto isNamed = [&](const std::optional<int64_t>& k) {
    return k && std::binary_search(named.begin(), named.end(), *k);
  };
  const std::string others = f.where.substr(f.searchEnd);
  const std::vector<db::Value> otherParams(f.params.begin() + static_cast<ptrdiff_t>(f.searchParams), f.params.end());
  // The documents none of whose warehouses is named: each column NULL or
  // one of the held warehouses not named.
  std::string neither, neitherOwn;
  std::vector<db::Value> neitherParams;
  int64_t allRows = 0, fewestUnnamed = -1;
  for (const auto& [key, rows] : all.front()) allRows += rows;
  for (size_t i = 0; i < n; ++i) {
    std::vector<int64_t> unnamed;
    int64_t rows = 0;
    for (const auto& [key, r] : all[i]) {
      if (r <= 0 || isNamed(key)) continue;
      rows += r;
      if (key) unnamed.push_back(*key);
    }
    if (unnamed.size() > db::kMaxInList) return std::nullopt;
    fewestUnnamed = fewestUnnamed < 0 ? rows : std::min(fewestUnnamed, rows);
    // The own matches are few: read from the text index, not these keys'.
    for (auto [sql, col] : {std::pair{&neither, c.warehouses[i]}, std::pair{&neitherOwn, c.warehouses[i] + " + 0"}})
      *sql += fmt::format(" AND ({} IS NULL{})", col,
                          unnamed.empty() ? std::string()
                                          : fmt::format(" OR {} IN ({})", col, db::placeholders(unnamed.size())));
    neitherParams.insert(neitherParams.end(), unnamed.begin(), unnamed.end());
  }
  // Of all statuses, the documents of neither named are kept per pair.
  // Under a status, or told per status, they are kept per pair and status.
  std::optional<std::map<PairStatus, int64_t>> pairs;
  if (n == 2 && !f.status && !perStatus) {
    if (const auto k = stockListPairsCount(t)) pairs = keptPairsTx(ctx, tx, *k, due);
  } else if (n == 2) {
    if (const auto k = stockListPairsByStatus(t)) pairs = keptPairsTx(ctx, tx, *k, due, true);
  }
  // The status filter compares as the database does, trailing spaces aside.
  const auto padded = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  const auto ofTheStatus = [&](const std::optional<std::string>& s) {
    return !f.status || (s && padded(*s) == padded(*f.status));
  };
  if (n > 1 && !pairs && fewestUnnamed * 2 > allRows) return std::nullopt;
  // Per pair of the columns' keys (the one column's key), and status when
  // asked, rows of neither.
  struct Group {
    std::vector<std::optional<int64_t>> key;
    std::optional<std::string> status;
    int64_t rows = 0;
  };
  const auto grouped = [&](const std::string& from, const std::string& neither, std::vector<db::Value> args) {
    std::string keys;
    for (size_t i = 0; i < n; ++i) keys += (i ? ", " : "") + c.warehouses[i];
    if (perStatus) keys += ", " + c.status;
    const size_t count = perStatus ? n + 1 : n;
    args.insert(args.end(), otherParams.begin(), otherParams.end());
    args.insert(args.end(), neitherParams.begin(), neitherParams.end());
    std::vector<Group> out;
    for (db::Rows r = tx.query(ctx,
                               fmt::format("SELECT {0}, COUNT(*){1} WHERE {2}{3}{4} GROUP BY {0}", keys, from, c.live,
                                           others, neither),
                               args);
         r.next();) {
      Group g;
      for (size_t i = 0; i < n; ++i) g.key.push_back(r.is_null(i) ? std::nullopt : std::optional(r.get_int64(i)));
      if (perStatus) g.status = r.opt_string(n);
      g.rows = r.get_int64(count);
      out.push_back(std::move(g));
    }
    return out;
  };
  const auto own = grouped(db::textSearchFrom(stockListSearchIndex(t), t.table, "h", std::string(t.table) + "Id"),
                           neitherOwn, {db::textSearchKey(f.search)});
  NamedSearchCounts out;
  std::map<std::optional<std::string>, int64_t> byStatus;
  // Per key of the sort's column, the rows of neither less their own matches.
  Counts lessBySort;
  const size_t at = sortColumn.value_or(0);
  for (const Group& g : own) {
    out.total += g.rows;
    byStatus[g.status] += g.rows;
    lessBySort[g.key[at]] -= g.rows;
  }
  if (n == 1) {
    int64_t namedRows = 0;
    for (const auto& [key, rows] : ofStatus) {
      if (isNamed(key)) out.total += rows, namedRows += rows;
      else lessBySort[key] += rows;
    }
    // Those of the named warehouses per status; of no status, the rest.
    for (const auto& [status, rows] : statuses) {
      if (!status || rows <= 0) continue;
      auto m = handler::keptCountsByIdTx(ctx, db::Querier(tx), kept.front(), due, status);
      if (!m) return std::nullopt;
      for (const auto& [key, r] : *m) {
        if (!isNamed(key)) continue;
        byStatus[status] += r;
        namedRows -= r;
      }
    }
    if (perStatus) byStatus[std::nullopt] += namedRows;
  } else {
    for (const auto& [key, rows] : ofStatus) out.total += rows;
    for (const auto& [status, rows] : statuses) byStatus[status] += rows;
    if (pairs) {
      for (const auto& [key, rows] : *pairs) {
        const auto& [from, to] = key.pair;
        if (rows == 0 || isNamed(from) || isNamed(to) || !ofTheStatus(key.status)) continue;
        out.total -= rows;
        byStatus[key.status] -= rows;
        lessBySort[at == 0 ? from : to] += rows;
      }
    } else {
      for (const Group& g : grouped(fmt::format(" FROM {} h", c.table), neither, {})) {
        out.total -= g.rows;
        byStatus[g.status] -= g.rows;
        lessBySort[g.key[at]] += g.rows;
      }
    }
  }
  if (perStatus) {
    std::vector<StatusMatches> matches;
    for (const auto& [status, rows] : statuses) {
      const auto m = byStatus.find(status);
      matches.push_back({status, rows, m == byStatus.end() ? 0 : m->second});
      if (m != byStatus.end()) byStatus.erase(m);
      if (matches.back().matches < 0 || matches.back().matches > rows) return std::nullopt;
    }
    for (const auto& [status, rows] : byStatus) {
      if (rows != 0) return std::nullopt;
    }
    out.byStatus = std::move(matches);
  }
  if (!sortColumn) return out;
  // A later column's rows of the status, where they are kept so.
  std::optional<Counts> laterOfStatus;
  if (*sortColumn > 0 && f.status) {
    laterOfStatus =
        handler::keptCountsByIdTx(ctx, db::Querier(tx), stockListLaterByStatus(t)[*sortColumn - 1], due, f.status);
    if (!laterOfStatus) return out;
  }
  Counts bySort;
  for (const auto& [key, rows] : laterOfStatus ? *laterOfStatus : *sortColumn == 0 ? ofStatus : all[*sortColumn]) {
    const auto less = lessBySort.find(key);
    const int64_t m = rows - (less == lessBySort.end() ? 0 : less->second);
    if (m > 0) bySort[key] = m;
  }
  out.bySort = std::move(bySort);
  return out;
}

// The matches of the filter (lean: no joins) counted in one read, per
// status and per key of the sort's warehouse column where the sort groups
// by them (the keys the kept counts hold, each counted apart: grouping
// sorts every match): through the text index (where it names exactly the
// matches), else down the table. A group's counts are told only where they
// add up to the total.
NamedSearchCounts matchCountsTx(const core::Context& ctx, db::Tx& tx, const Cols& c, const StockListTable& t,
                                const StockListFilter& f, bool throughIndex, const StockListOrder& o, bool* due) {
  constexpr size_t kMaxKeys = 64;
  const std::vector<handler::KeptCount> kept = stockListKeptCounts(t);
  std::string sql = "SELECT COUNT(*)";
  std::vector<db::Value> args;
  std::optional<std::vector<std::pair<std::optional<std::string>, int64_t>>> statuses;
  if (o.sort == StockListSort::Status && !f.status) {
    statuses = handler::keptCountsByTextTx(ctx, db::Querier(tx), kept.front(), due);
    if (statuses && statuses->size() > kMaxKeys) statuses.reset();
    for (const auto& [status, rows] :
         statuses ? *statuses : std::vector<std::pair<std::optional<std::string>, int64_t>>{}) {
      if (!status) {
        sql += fmt::format(", COUNT(IIF({} IS NULL, 1, NULL))", c.status);
        continue;
      }
      sql += fmt::format(", COUNT(IIF({} = CAST(? AS VARCHAR(222)), 1, NULL))", c.status);
      args.emplace_back(*status);
    }
  }
  std::vector<std::optional<int64_t>> keys;
  if (o.sort == StockListSort::Warehouse) {
    const auto held = handler::keptCountsByIdTx(ctx, db::Querier(tx), kept[o.warehouse], due);
    if (held && held->size() <= kMaxKeys) {
      for (const auto& [key, rows] : *held) {
        if (rows <= 0) continue;
        keys.push_back(key);
        if (!key) {
          sql += fmt::format(", COUNT(IIF({} IS NULL, 1, NULL))", c.warehouses[o.warehouse]);
          continue;
        }
        sql += fmt::format(", COUNT(IIF({} = ?, 1, NULL))", c.warehouses[o.warehouse]);
        args.emplace_back(*key);
      }
    }
  }
  std::string from = fmt::format(" FROM {} h", c.table);
  if (throughIndex) {
    from = db::textSearchFrom(stockListSearchIndex(t), t.table, "h", std::string(t.table) + "Id");
    args.push_back(db::textSearchKey(f.search));
  }
  args.insert(args.end(), f.params.begin(), f.params.end());
  const auto r = tx.query_row(ctx, fmt::format("{}{}{} WHERE {}{}", sql, from, f.from, c.live, f.where), args);
  NamedSearchCounts out{.total = r->get_int64(0)};
  size_t at = 1;
  if (statuses) {
    std::vector<StatusMatches> matches;
    int64_t sum = 0;
    for (const auto& [status, rows] : *statuses) {
      matches.push_back({status, rows, r->get_int64(at++)});
      sum += matches.back().matches;
    }
    if (sum == out.total) out.byStatus = std::move(matches);
  }
  if (o.sort == StockListSort::Warehouse && (!keys.empty() || out.total == 0)) {
    std::map<std::optional<int64_t>, int64_t> bySort;
    int64_t sum = 0;
    for (const auto& key : keys) {
      const int64_t n = r->get_int64(at++);
      if (n > 0) bySort[key] = n;
      sum += n;
    }
    if (sum == out.total) out.bySort = std::move(bySort);
  }
  return out;
}

// The most warehouses of a column whose kept counts of a search a page by
// warehouse reads one by one.
constexpr size_t kMaxSearchGroups = 16;

// Whether the search alone (no other filter) is counted from its kept
// counts: the total, and by a warehouse or a status the matches of each.
bool searchKeptFor(const StockListTable& t, const StockListFilter& f) {
  return f.where.size() == f.searchEnd && handler::searchCanBeKept(stockListSearchCount(t), f.search);
}

// The place (from 1) of a status the lists write, as SQL compares it
// (trailing blanks dropped); nullopt for another.
std::optional<int64_t> knownStatus(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  const std::string_view s = *status;
  const std::string trimmed(s.substr(0, s.find_last_not_of(' ') + 1));
  const auto& known = stockListKnownStatuses();
  const auto it = std::find(known.begin(), known.end(), trimmed);
  if (it == known.end()) return std::nullopt;
  return static_cast<int64_t>(it - known.begin()) + 1;
}

// The search's kept count of the group the other filters name alone: a
// status the lists write, or one warehouse column's id; nullopt for other
// filters (a date, a kind, both, none).
std::optional<std::pair<const handler::KeptSearchCount*, int64_t>> searchFilterGroupOf(const StockListTable& t,
                                                                                       const StockListFilter& f) {
  if (!f.searched || f.where.size() == f.searchEnd) return std::nullopt;
  if (f.status && !f.warehouse && f.statusOnlyAfterSearch) {
    const std::optional<int64_t> known = knownStatus(f.status);
    if (!known) return std::nullopt;
    return std::pair{&stockListSearchCountByStatus(t), *known};
  }
  if (f.warehouse && !f.status && f.othersKeyed)
    return std::pair{&stockListSearchCount(t, f.warehouse->first), f.warehouse->second};
  return std::nullopt;
}

// The search's kept matches in group of g (the database's key, else this
// process's count under the log's mark, whose key is then asked for).
std::optional<int64_t> keptGroupMatchesTx(const core::Context& ctx, db::Tx& tx, const handler::KeptSearchCount& g,
                                          const StockListFilter& f, int64_t group, StockListPage& page) {
  std::optional<int64_t> m = handler::keptSearchCountTx(ctx, tx, g, f.search, &page.searchDue, group);
  if (!m && (m = handler::countedSearchTx(ctx, tx, g, f.search, &page.searchDue, group))) {
    page.searchGroups = &g;
    page.searchGroupsToKeep.push_back(group);
  }
  return m;
}

// The matches as matchCountsTx tells them, from the search's kept counts (in
// the database, or counted before by this process under the log's mark);
// nullopt where one is not kept.
std::optional<NamedSearchCounts> keptMatchCountsTx(const core::Context& ctx, db::Tx& tx, const StockListTable& t,
                                                   const StockListFilter& f, const StockListOrder& o,
                                                   StockListPage& page) {
  const handler::KeptSearchCount& k = stockListSearchCount(t);
  std::optional<int64_t> n = handler::keptSearchCountTx(ctx, tx, k, f.search, &page.searchDue);
  if (!n && (n = handler::countedSearchTx(ctx, tx, k, f.search, &page.searchDue))) page.searchToKeep = f.search;
  if (!n) return std::nullopt;
  NamedSearchCounts out{.total = *n};
  if (o.sort == StockListSort::Status) {
    // Each status's matches; those of a status no list writes (none, in
    // one) are the rest.
    const auto statuses = handler::keptCountsByTextTx(ctx, db::Querier(tx), stockListKeptCounts(t).front(), &page.due);
    if (!statuses || statuses->size() > kMaxSearchGroups) return std::nullopt;
    const handler::KeptSearchCount& g = stockListSearchCountByStatus(t);
    std::vector<StatusMatches> matches;
    int64_t sum = 0;
    std::optional<size_t> other;
    std::set<int64_t> seen;
    for (const auto& [status, rows] : *statuses) {
      matches.push_back({status, rows, 0});
      const std::optional<int64_t> known = knownStatus(status);
      if (!known) {
        if (rows <= 0) continue;
        if (other) return std::nullopt;
        other = matches.size() - 1;
        continue;
      }
      // Two texts SQL compares equal: each one's documents are the other's.
      if (!seen.insert(*known).second) return std::nullopt;
      const std::optional<int64_t> m = keptGroupMatchesTx(ctx, tx, g, f, *known, page);
      if (!m) return std::nullopt;
      matches.back().matches = *m;
      sum += *m;
    }
    if (sum > out.total || (!other && sum != out.total)) return std::nullopt;
    if (other) matches[*other].matches = out.total - sum;
    out.byStatus = std::move(matches);
    return out;
  }
  if (o.sort != StockListSort::Warehouse) return out;
  const auto held = handler::keptCountsByIdTx(ctx, db::Querier(tx), stockListKeptCounts(t)[o.warehouse], &page.due);
  if (!held || held->size() > kMaxSearchGroups) return std::nullopt;
  const handler::KeptSearchCount& g = stockListSearchCount(t, o.warehouse);
  std::map<std::optional<int64_t>, int64_t> bySort;
  int64_t sum = 0;
  bool none = false;  // documents of no warehouse: the rest of the matches
  for (const auto& [key, rows] : *held) {
    if (rows <= 0) continue;
    if (!key) {
      none = true;
      continue;
    }
    const std::optional<int64_t> m = keptGroupMatchesTx(ctx, tx, g, f, *key, page);
    if (!m) return std::nullopt;
    if (*m > 0) bySort[*key] = *m;
    sum += *m;
  }
  if (sum > out.total || (!none && sum != out.total)) return std::nullopt;
  if (none && out.total > sum) bySort[std::nullopt] = out.total - sum;
  out.bySort = std::move(bySort);
  return out;
}

// Keeps the counts of a search matchCountsTx counted (alone, as
// searchKeptFor), where it is worth keeping: the total, and the matches of
// each status or warehouse of the sort's column it told apart.
void keepMatchCountsTx(const core::Context& ctx, db::Tx& tx, const StockListTable& t, const StockListFilter& f,
                       const StockListOrder& o, const NamedSearchCounts& counted, StockListPage& page) {
  const handler::KeptSearchCount& k = stockListSearchCount(t);
  if (!handler::searchCountWorthKeeping(k, f.search, counted.total)) return;
  handler::keepCountedSearchTx(ctx, tx, k, f.search, counted.total);
  page.searchToKeep = f.search;
  if (o.sort == StockListSort::Status && counted.byStatus && counted.byStatus->size() <= kMaxSearchGroups) {
    const handler::KeptSearchCount& g = stockListSearchCountByStatus(t);
    page.searchGroups = &g;
    for (const StatusMatches& m : *counted.byStatus) {
      if (const auto known = knownStatus(m.status)) {
        handler::keepCountedSearchTx(ctx, tx, g, f.search, m.matches, *known);
        page.searchGroupsToKeep.push_back(*known);
      }
    }
    return;
  }
  if (o.sort != StockListSort::Warehouse || !counted.bySort) return;
  const auto held = handler::keptCountsByIdTx(ctx, db::Querier(tx), stockListKeptCounts(t)[o.warehouse], &page.due);
  if (!held || held->size() > kMaxSearchGroups) return;
  const handler::KeptSearchCount& g = stockListSearchCount(t, o.warehouse);
  page.searchGroups = &g;
  for (const auto& [key, rows] : *held) {
    if (rows <= 0 || !key) continue;
    const auto m = counted.bySort->find(key);
    handler::keepCountedSearchTx(ctx, tx, g, f.search, m == counted.bySort->end() ? 0 : m->second, *key);
    page.searchGroupsToKeep.push_back(*key);
  }
}

// The page's ids from groups in the sort's order. A group read newest
// first down its index, far into it, from the page marks of the group.
// from: the joins the groups' conditions read; a search's groups hold
// their marks under the warehouses' changes too.
std::vector<int64_t> idsOfGroups(const core::Context& ctx, db::Tx& tx, const Cols& c, const StockListTable& t,
                                 const http::ListQuery& q, const std::vector<PageGroup>& groups, int64_t allRows,
                                 handler::RunMarksAsk& marks, const std::string& from = "", bool searched = false) {
  const std::string select = fmt::format("SELECT FIRST ? SKIP ? {} FROM {} h{} WHERE {}", c.id, c.table, from, c.live);
  const std::string newestFirst = c.id + " DESC";
  const auto marked = [&](const PageGroup& g, const std::string& by, int64_t skip,
                          int64_t take) -> std::optional<std::vector<int64_t>> {
    if (skip < handler::kPageMarkEvery || (by != newestFirst && !by.ends_with(", " + newestFirst))) return std::nullopt;
    std::vector<const handler::KeptCount*> changes{&stockListOrderChanges(t)};
    if (searched) changes.push_back(&stockListWarehouseChanges());
    const handler::RunMarkedList list{.list = fmt::format("{}\x1fgroup\x1f{}{}{}{}", t.table, by, from, g.condition,
                                                          handler::pageMarkKeyText(g.params)),
                                      .changes = std::move(changes),
                                      .select = fmt::format("SELECT FIRST ? SKIP ? {0}, {0} FROM {1} h{4} WHERE {2}{3}",
                                                            c.id, c.table, c.live, g.condition, from),
                                      .key = c.id,
                                      .order = " ORDER BY " + by,
                                      .desc = true,
                                      .params = g.params};
    auto ids = handler::runMarkedPageIds(ctx, tx, list, skip, take, marks);
    // A search's group of few matches is walked far from its first row
    // before the fourth mark: its marks are taken for the next page.
    if (!ids && searched && !marks.walk) marks.walk = list;
    return ids;
  };
  return org::idsOfPageGroups(ctx, tx, select, q, groups, allRows, marked);
}

// The groups of rows per status (rows each, in the order the database
// sorts them, no status first) in the list's order, each read down the
// status's index newest first.
std::vector<PageGroup> statusGroups(const Cols& c,
                                    const std::vector<std::pair<std::optional<std::string>, int64_t>>& counts,
                                    bool descending) {
  std::vector<PageGroup> groups;
  const std::string order = fmt::format("{} DESC, {} DESC", c.status, c.id);
  for (const auto& [status, rows] : counts) {
    PageGroup g{.order = order, .rows = rows};
    if (status) {
      g.condition = " AND " + c.status + " = CAST(? AS VARCHAR(222))";
      g.params.emplace_back(*status);
    } else {
      g.condition = " AND " + c.status + " IS NULL";
    }
    groups.push_back(std::move(g));
  }
  if (descending) std::reverse(groups.begin(), groups.end());
  return groups;
}

// Whether each status group a page reads walks few rows to the page: few
// of its rows are passed over, or most of them match (far pages start from
// the marks). The matches must add up to the search's.
bool statusWalksStayShort(const http::ListQuery& q, std::vector<StatusMatches> statuses, int64_t matches,
                          bool descending) {
  int64_t sum = 0;
  for (const StatusMatches& m : statuses) sum += m.matches;
  if (sum != matches) return false;
  if (descending) std::reverse(statuses.begin(), statuses.end());
  int64_t skip = http::listSkip(q), take = q.PageSize;
  for (const StatusMatches& m : statuses) {
    if (take <= 0) break;
    if (m.matches <= 0) continue;
    if (skip >= m.matches) {
      skip -= m.matches;
      continue;
    }
    const int64_t read = std::min(take, m.matches - skip);
    // Far into a status its marks serve, near its first row a walk from it.
    if (m.matches * 2 < m.rows && !handler::pageWalkStaysShort(skip + read, m.matches, m.rows) &&
        !walkBeatsSort(skip + read, m.matches, m.rows, matches) && skip < handler::kPageMarkEvery)
      return false;
    take -= read;
    skip = 0;
  }
  return true;
}

// The unfiltered page by status: the statuses from the kept counts, each
// status's rows down its index.
std::optional<std::vector<int64_t>> statusSortedIds(const core::Context& ctx, db::Tx& tx, const Cols& c,
                                                    const StockListTable& t, const handler::KeptCount& k,
                                                    const http::ListQuery& q, bool* due, handler::RunMarksAsk& marks) {
  auto counts = handler::keptCountsByTextTx(ctx, db::Querier(tx), k, due);
  if (!counts) return std::nullopt;
  int64_t all = 0;
  for (const auto& [status, rows] : *counts) all += rows;
  return idsOfGroups(ctx, tx, c, t, q, statusGroups(c, *counts, q.SortDir == "desc"), all, marks);
}

// The groups of rows counted per warehouse of a column in the list's order
// by its name (ties newest first); nullopt as groupsByMasterName.
std::optional<std::vector<PageGroup>> warehouseGroups(const core::Context& ctx, db::Tx& tx, const Cols& c, size_t at,
                                                      const std::map<std::optional<int64_t>, int64_t>& counts,
                                                      const http::ListQuery& q) {
  static const org::NamedMaster warehouses{.table = "warehouse",
                                           .id = "warehouseId",
                                           .name = "warehouseTxt",
                                           .deleted = "warehouseIsDeleted"};
  // Ties newest first. The rows of no warehouse, like those of one, come
  // down the column's index: sorting them reads every one.
  const std::string& col = c.warehouses[at];
  const org::TieOrder ties{.one = fmt::format("{} DESC, {} DESC", col, c.id),
                           .several = c.id + " + 0 DESC",
                           .severalWalked = c.id + " DESC",
                           .none = fmt::format("{} DESC, {} DESC", col, c.id)};
  auto groups = org::groupsByMasterName(ctx, tx, warehouses, counts, col, ties);
  if (!groups) return groups;
  // One warehouse of no live row (a deleted one), where no row is of none,
  // is one warehouse's rows.
  const auto none = counts.find(std::nullopt);
  const std::string oneOfNoName = " AND (" + col + " IN (?) OR " + col + " IS NULL)";
  for (PageGroup& g : *groups) {
    if (g.condition != oneOfNoName || g.params.size() != 1 || (none != counts.end() && none->second > 0)) continue;
    g.condition = " AND " + col + " = ?";
    g.order = ties.one;
    g.walked.clear();
  }
  if (q.SortDir == "desc") std::reverse(groups->begin(), groups->end());
  return groups;
}

// The unfiltered page by a warehouse's name: the warehouses the documents
// name, from the kept counts, ranked by the name of their live row (no live
// row ranks as no name, first); one warehouse's rows down its index, those
// of several of one name sorted.
std::optional<std::vector<int64_t>> warehouseSortedIds(const core::Context& ctx, db::Tx& tx, const Cols& c,
                                                       const StockListTable& t, size_t at, const handler::KeptCount& k,
                                                       const http::ListQuery& q, bool* due,
                                                       handler::RunMarksAsk& marks) {
  auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), k, due);
  if (!counts) return std::nullopt;
  auto groups = warehouseGroups(ctx, tx, c, at, *counts, q);
  if (!groups) return std::nullopt;
  int64_t all = 0;
  for (const auto& [key, rows] : *counts) all += rows;
  return idsOfGroups(ctx, tx, c, t, q, *groups, all, marks);
}

// Rows of equal keys come in id order from the ascending index; the list
// gives them newest first. Each run of one key on the page takes the ids
// of its places among all the rows of its key, newest first.
void newestFirstInTies(const core::Context& ctx, db::Tx& tx, const Cols& c, const std::string& from,
                       const std::string& where, const std::vector<db::Value>& params, const std::string& key,
                       std::vector<std::pair<int64_t, std::optional<std::string>>>& page, std::vector<int64_t>& ids) {
  for (size_t at = 0; at < page.size();) {
    size_t end = at + 1;
    while (end < page.size() && page[end].second == page[at].second) ++end;
    const bool edge = at == 0 || end == page.size();
    std::vector<int64_t> run;
    for (size_t i = at; i < end; ++i) run.push_back(page[i].first);
    if (edge) {
      std::vector<db::Value> args{kMaxTie + 1};
      args.insert(args.end(), params.begin(), params.end());
      std::string same = key + " IS NULL";
      if (page[at].second) {
        same = key + " = CAST(? AS VARCHAR(222))";
        args.emplace_back(*page[at].second);
      }
      std::vector<int64_t> all;
      for (auto r = tx.query(ctx,
                             fmt::format("SELECT FIRST ? {} FROM {} h{} WHERE {}{} AND {} ORDER BY {} DESC, {} DESC",
                                         c.id, c.table, from, c.live, where, same, key, c.id),
                             args);
           r.next();)
        all.push_back(r.get_int64(0));
      if (static_cast<int64_t>(all.size()) <= kMaxTie) {
        // all runs newest first; the run's first row is the j-th oldest.
        auto it = std::find(all.rbegin(), all.rend(), run.front());
        if (it != all.rend()) {
          const size_t j = static_cast<size_t>(it - all.rbegin());
          if (j + run.size() <= all.size()) {
            run.assign(all.begin() + static_cast<ptrdiff_t>(j), all.begin() + static_cast<ptrdiff_t>(j + run.size()));
          }
        }
      } else {
        std::reverse(run.begin(), run.end());
      }
    } else {
      std::reverse(run.begin(), run.end());
    }
    ids.insert(ids.end(), run.begin(), run.end());
    at = end;
  }
}

// The order of the list as a sort of the matches, written so that no index
// walks it, with the join its key reads.
struct SortedOrder {
  std::string join, orderBy;
};
SortedOrder sortedOrder(const Cols& c, const StockListOrder& o) {
  const char* dir = o.descending ? "DESC" : "ASC";
  switch (o.sort) {
    case StockListSort::Id:
      return {"", fmt::format("{} + 0 {}", c.id, dir)};
    case StockListSort::Number:
      return {"", fmt::format("{} || '' {}, {} DESC", c.number, dir, c.id)};
    case StockListSort::Date:
      return {"", fmt::format("DATEADD(0 SECOND TO {}) {}, {} DESC", c.date, dir, c.id)};
    case StockListSort::Status:
      return {"", fmt::format("{} || '' {}, {} DESC", c.status, dir, c.id)};
    case StockListSort::Warehouse:
      break;
  }
  return {fmt::format(" LEFT JOIN \"warehouse\" ws ON ws.\"warehouseId\" = {} AND ws.\"warehouseIsDeleted\" IS "
                      "DISTINCT FROM TRUE",
                      c.warehouses[o.warehouse]),
          fmt::format("ws.\"warehouseTxt\" {}, {} DESC", dir, c.id)};
}

// The page by id of a search that matches the documents' own texts alone,
// under no other filter, where the index's key names exactly them: the
// owners the index names in id order less the few deleted documents,
// without reading a match's row. nullopt where the key is not exact or the
// deleted documents are too many.
std::optional<std::vector<int64_t>> ownIdsPageTx(const core::Context& ctx, db::Tx& tx, const StockListTable& t,
                                                 const std::string& search, bool descending, int64_t skip,
                                                 int64_t take) {
  constexpr int64_t kMaxGone = 10000;
  if (!db::textSearchKeyIsExact(search)) return std::nullopt;
  const std::string id = quote_ident(std::string(t.table) + "Id");
  std::vector<int64_t> gone;
  for (db::Rows r = tx.query(ctx,
                             fmt::format("SELECT FIRST ? h.{} FROM {} h WHERE {} = 1", id,
                                         quote_ident(std::string(t.table)), goneKey(t, "h.")),
                             {kMaxGone + 1});
       r.next();)
    gone.push_back(r.get_int64(0));
  if (static_cast<int64_t>(gone.size()) > kMaxGone) return std::nullopt;
  std::sort(gone.begin(), gone.end());
  const db::TextSearchIndex& x = stockListSearchIndex(t);
  const std::string owner = quote_ident(x.table + "OwnerId"), text = quote_ident(x.table + "Text");
  std::vector<int64_t> ids;
  for (db::Rows r = tx.query(ctx,
                             fmt::format("SELECT DISTINCT s.{0} FROM {1} s WHERE s.{2} STARTING WITH UPPER(CAST(? AS "
                                         "VARCHAR({3}))) AND s.{0} IS NOT NULL ORDER BY 1 {4}",
                                         owner, quote_ident(x.table), text, db::kTextSearchKeyChars,
                                         descending ? "DESC" : "ASC"),
                             {db::textSearchKey(search)});
       r.next();) {
    const int64_t owner = r.get_int64(0);
    if (std::binary_search(gone.begin(), gone.end(), owner)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    ids.push_back(owner);
    if (static_cast<int64_t>(ids.size()) >= take) break;
  }
  return ids;
}

// The filter with the search's warehouse names as the ids of the warehouses
// that hold them (named): the documents' own columns and warehouse ids are
// tested, and no warehouse row is joined for each document read.
StockListFilter leanSearchFilter(const Cols& c, const StockListTable& t, const StockListFilter& f,
                                 const std::vector<int64_t>& named) {
  StockListFilter out = f;
  out.from.clear();
  std::vector<std::string> exprs = {"COALESCE(" + c.number + ", '')"};
  if (!t.kind.empty()) exprs.push_back(fmt::format("COALESCE(h.{}, '')", quote_ident(t.kind)));
  const std::vector<std::string_view> views(exprs.begin(), exprs.end());
  std::vector<db::Value> params;
  std::string where = handler::containingSQL(views, f.search, params);
  if (!named.empty()) {
    const handler::PartyTextSearch s = warehousesSearch(t);
    where = fmt::format("({} OR {})", where, handler::partyInSQL(s, "h", named.size()));
    const auto in = handler::partyInParams(s, named);
    params.insert(params.end(), in.begin(), in.end());
  }
  out.where = " AND " + where;
  out.searchEnd = out.where.size();
  out.searchParams = params.size();
  out.where += f.where.substr(f.searchEnd);
  params.insert(params.end(), f.params.begin() + static_cast<ptrdiff_t>(f.searchParams), f.params.end());
  out.params = std::move(params);
  return out;
}

}  // namespace

const StockListTable& stockListTableOf(std::string_view header) {
  static const StockListTable tables[] = {
      {"stockAdjustment", {"stockAdjustmentWarehouseId"}},
      {"stockIssueReceipt", {"stockIssueReceiptWarehouseId"}, "stockIssueReceiptKind"},
      {"stockTake", {"stockTakeWarehouseId"}},
      {"stockTransfer", {"stockTransferFromWarehouseId", "stockTransferToWarehouseId"}},
  };
  for (const auto& t : tables) {
    if (t.table == header) return t;
  }
  throw core::Error("no stock document list of " + std::string(header));
}

void ensureStockDocumentListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (std::string_view t : {"stockAdjustment", "stockIssueReceipt", "stockTake", "stockTransfer"}) {
    if (db::tableExists(ctx, db, t)) ensureStockListIndexes(ctx, db, stockListTableOf(t));
  }
}

const db::TextSearchIndex& stockListSearchIndex(const StockListTable& t) {
  static const auto of = [](std::string_view table) {
    const StockListTable& l = stockListTableOf(table);
    const std::string s(l.table);
    db::TextSearchSource source{.table = s, .idColumn = s + "Id", .ownerColumn = s + "Id", .columns = {s + "DocumentNo"}};
    if (!l.kind.empty()) source.columns.push_back(l.kind);
    return db::TextSearchIndex{.table = s + "SearchText", .sources = {source}};
  };
  static const db::TextSearchIndex indexes[] = {of("stockAdjustment"), of("stockIssueReceipt"), of("stockTake"),
                                                of("stockTransfer")};
  for (const auto& x : indexes) {
    if (x.sources.front().table == t.table) return x;
  }
  throw core::Error("no stock document list of " + std::string(t.table));
}

void ensureStockDocumentSearchIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (std::string_view t : {"stockAdjustment", "stockIssueReceipt", "stockTake", "stockTransfer"}) {
    if (db::tableExists(ctx, db, t)) db::ensureTextSearchIndex(ctx, db, stockListSearchIndex(stockListTableOf(t)));
  }
}

std::vector<handler::KeptCount> stockListKeptCounts(const StockListTable& t) {
  const std::string s(t.table);
  const std::string counted = "{0}." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE";
  std::vector<handler::KeptCount> out;
  for (size_t i = 0; i < t.warehouses.size(); ++i) {
    out.push_back({.list = s + (i == 0 ? "List" : "List" + std::to_string(i + 1)),
                   .table = s,
                   .counted = counted,
                   .idKey = std::string(t.warehouses[i]),
                   .textKey = i == 0 ? s + "Status" : std::string()});
  }
  return out;
}

std::optional<handler::KeptCount> stockListPairsCount(const StockListTable& t) {
  if (t.warehouses.size() < 2) return std::nullopt;
  const std::string s(t.table);
  return handler::KeptCount{.list = s + "Pairs",
                            .table = s,
                            .counted = "{0}." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE",
                            .idKey = t.warehouses[0],
                            .textKey = t.warehouses[1]};
}

std::vector<handler::KeptCount> stockListLaterByStatus(const StockListTable& t) {
  const std::string s(t.table);
  std::vector<handler::KeptCount> out;
  for (size_t i = 1; i < t.warehouses.size(); ++i) {
    out.push_back({.list = s + "List" + std::to_string(i + 1) + "Status",
                   .table = s,
                   .counted = "{0}." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE",
                   .idKey = t.warehouses[i],
                   .textKey = s + "Status"});
  }
  return out;
}

std::optional<handler::KeptCount> stockListPairsByStatus(const StockListTable& t) {
  if (t.warehouses.size() < 2) return std::nullopt;
  const std::string s(t.table), status = quote_ident(s + "Status");
  return handler::KeptCount{
      .list = s + "PairsStatus",
      .table = s,
      .counted = "{0}." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE",
      .idKey = t.warehouses[0],
      .textKey = s + "Status",
      .textKeySQL = fmt::format("COALESCE(CAST({{0}}.{} AS VARCHAR(20)), '') || '|' || COALESCE('=' || {{0}}.{}, '')",
                                quote_ident(t.warehouses[1]), status),
      .textKeyColumns = {t.warehouses[1], s + "Status"}};
}

const handler::KeptCount& stockListWarehouseChanges() {
  static const handler::KeptCount k{.list = "stockListWarehouses",
                                    .table = "warehouse",
                                    .changedBy = {"warehouseId", "warehouseTxt", "warehouseIsDeleted"}};
  return k;
}

namespace {

// A write that leaves the number, the kind, the warehouses and the deletion
// as they were logs nothing; a warehouse's rename or deletion logs its
// documents.
const handler::SearchTouches& stockListSearchTouches(const StockListTable& t) {
  static const auto of = [](std::string_view table) {
    const StockListTable& l = stockListTableOf(table);
    const std::string s(l.table);
    db::TextSearchSource own{.table = s, .idColumn = s + "Id", .ownerColumn = s + "Id", .columns = {s + "DocumentNo"}};
    if (!l.kind.empty()) own.columns.push_back(l.kind);
    handler::SearchTouches x{.name = s + "Search",
                             .table = s + "SearchTouch",
                             .watched = {s + "IsDeleted", s + "Status"}};
    x.watched.insert(x.watched.end(), l.warehouses.begin(), l.warehouses.end());
    x.also = {std::move(own)};
    for (const std::string& w : l.warehouses)
      x.named.push_back({.table = "warehouse",
                         .idColumn = "warehouseId",
                         .columns = {"warehouseTxt", "warehouseIsDeleted"},
                         .ownerColumn = w});
    return x;
  };
  static const handler::SearchTouches touches[] = {of("stockAdjustment"), of("stockIssueReceipt"), of("stockTake"),
                                                   of("stockTransfer")};
  for (const auto& x : touches) {
    if (x.also.front().table == t.table) return x;
  }
  throw core::Error("no stock document list of " + std::string(t.table));
}

// The list's search as applyStockListFilters writes it, on the row "i". One
// character is kept too: its count would else test every document.
handler::KeptSearchCount searchCountOf(const StockListTable& t, std::optional<size_t> warehouse, bool byStatus = false) {
  const std::string s(t.table);
  constexpr std::string_view has = " CONTAINING CAST(? AS VARCHAR(222))";
  std::string contains = fmt::format("COALESCE(i.{}, ''){}", quote_ident(s + "DocumentNo"), has);
  int params = 1;
  for (const std::string& w : t.warehouses) {
    contains += fmt::format(
        " OR EXISTS (SELECT 1 FROM \"warehouse\" w WHERE w.\"warehouseId\" = i.{} AND w.\"warehouseIsDeleted\" IS "
        "DISTINCT FROM TRUE AND COALESCE(w.\"warehouseTxt\", ''){})",
        quote_ident(w), has);
    ++params;
  }
  if (!t.kind.empty()) {
    contains += fmt::format(" OR COALESCE(i.{}, ''){}", quote_ident(t.kind), has);
    ++params;
  }
  handler::KeptSearchCount k{.list = warehouse ? fmt::format("{}Wh{}", s, *warehouse + 1) : s,
                             .touches = &stockListSearchTouches(t),
                             .counted = "i." + quote_ident(s + "IsDeleted") + " IS DISTINCT FROM TRUE",
                             .contains = std::move(contains),
                             .containsParams = params,
                             .group = warehouse ? t.warehouses[*warehouse] : std::string(),
                             .oneCharacter = true};
  if (byStatus) {
    k.list = s + "Status";
    std::string decode;
    for (size_t i = 0; i < stockListKnownStatuses().size(); ++i)
      decode += fmt::format(", {}, '{}'", i + 1, stockListKnownStatuses()[i]);
    k.groupCondition = fmt::format("i.{} = DECODE(CAST(? AS BIGINT){})", quote_ident(s + "Status"), decode);
  }
  return k;
}

}  // namespace

const std::vector<std::string>& stockListKnownStatuses() {
  static const std::vector<std::string> statuses = {"Draft", "Posted", "Approved", "Pending", "Cancelled", "Rejected"};
  return statuses;
}

namespace {

struct SearchCounts {
  std::string_view table;
  handler::KeptSearchCount all, byStatus;
  std::vector<handler::KeptSearchCount> byWarehouse;
};
const SearchCounts& searchCountsOf(const StockListTable& t) {
  static const auto of = [](std::string_view table) {
    const StockListTable& l = stockListTableOf(table);
    SearchCounts c{l.table, searchCountOf(l, std::nullopt), searchCountOf(l, std::nullopt, true), {}};
    for (size_t i = 0; i < l.warehouses.size(); ++i) c.byWarehouse.push_back(searchCountOf(l, i));
    return c;
  };
  static const SearchCounts counts[] = {of("stockAdjustment"), of("stockIssueReceipt"), of("stockTake"),
                                        of("stockTransfer")};
  for (const auto& c : counts) {
    if (c.table == t.table) return c;
  }
  throw core::Error("no stock document list of " + std::string(t.table));
}

}  // namespace

const handler::KeptSearchCount& stockListSearchCount(const StockListTable& t, std::optional<size_t> warehouse) {
  const SearchCounts& c = searchCountsOf(t);
  if (!warehouse) return c.all;
  if (*warehouse >= c.byWarehouse.size()) throw core::Error("no warehouse column " + std::to_string(*warehouse));
  return c.byWarehouse[*warehouse];
}

const handler::KeptSearchCount& stockListSearchCountByStatus(const StockListTable& t) {
  return searchCountsOf(t).byStatus;
}

const handler::KeptCount& stockListOrderChanges(const StockListTable& t) {
  static const auto of = [](std::string_view table) {
    const StockListTable& l = stockListTableOf(table);
    const std::string s(l.table);
    handler::KeptCount k{.list = s + "Order",
                         .table = s,
                         .changedBy = {s + "Id", s + "IsDeleted", s + "Date", s + "DocumentNo", s + "Status"}};
    k.changedBy.insert(k.changedBy.end(), l.warehouses.begin(), l.warehouses.end());
    if (!l.kind.empty()) k.changedBy.push_back(l.kind);
    return k;
  };
  static const handler::KeptCount counts[] = {of("stockAdjustment"), of("stockIssueReceipt"), of("stockTake"),
                                              of("stockTransfer")};
  for (const auto& k : counts) {
    if (k.table == t.table) return k;
  }
  throw core::Error("no stock document list of " + std::string(t.table));
}

void ensureStockListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const StockListTable& t) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, std::string(t.table));
  const std::string s(t.table), q = quote_ident(s);
  for (const auto& k : stockListKeptCounts(t)) handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
  if (const auto pairs = stockListPairsCount(t)) handler::ensureKeptCount(ctx, db, *pairs, std::chrono::seconds(0));
  for (const auto& k : stockListLaterByStatus(t)) handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
  if (const auto k = stockListPairsByStatus(t)) handler::ensureKeptCount(ctx, db, *k, std::chrono::seconds(0));
  handler::ensureKeptCount(ctx, db, stockListOrderChanges(t), std::chrono::seconds(0));
  if (db::tableExists(ctx, db, "warehouse")) {
    handler::ensureKeptCount(ctx, db, stockListWarehouseChanges(), std::chrono::seconds(0));
    // The search's log reads the warehouses' names too.
    handler::ensureSearchTouches(ctx, db, stockListSearchTouches(t));
  }
  const std::string id = quote_ident(s + "Id");
  std::vector<std::pair<std::string, std::string>> indexes = {
      {"_id_desc", "DESCENDING INDEX {} ON " + q + " (" + id + ")"},
      // The deleted rows alone, for a search's count of the index's matches
      // less them.
      {"_gone", "INDEX {} ON " + q + " COMPUTED BY (" + goneKey(t, "") + ")"},
  };
  // Ascending with the id, for the ties of the ascending sort; descending,
  // as the list orders them.
  for (const char* field : {"DocumentNo", "Date"}) {
    const std::string col = quote_ident(s + field);
    indexes.push_back({std::string("_") + field + "_id", "INDEX {} ON " + q + " (" + col + ", " + id + ")"});
    indexes.push_back(
        {std::string("_") + field + "_id_desc", "DESCENDING INDEX {} ON " + q + " (" + col + ", " + id + ")"});
  }
  indexes.push_back(
      {"_Status_id_desc", "DESCENDING INDEX {} ON " + q + " (" + quote_ident(s + "Status") + ", " + id + ")"});
  for (size_t i = 0; i < t.warehouses.size(); ++i) {
    indexes.push_back(
        {"_wh" + std::to_string(i + 1) + "_id_desc",
         "DESCENDING INDEX {} ON " + q + " (" + quote_ident(std::string(t.warehouses[i])) + ", " + id + ")"});
  }
  for (const auto& [suffix, ddl] : indexes) {
    const std::string name = "IX_" + s + suffix;
    db::ensureIndexOncePerDatabase(ctx, db, name, s, "CREATE " + fmt::format(fmt::runtime(ddl), quote_ident(name)));
  }
}

void settleStockListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                          const std::shared_ptr<db::Database>& db, const StockListTable& t) {
  for (const auto& k : stockListKeptCounts(t)) handler::settleKeptCountLater(ctx, tasks, db, k);
  if (const auto pairs = stockListPairsCount(t)) handler::settleKeptCountLater(ctx, tasks, db, *pairs);
  for (const auto& k : stockListLaterByStatus(t)) handler::settleKeptCountLater(ctx, tasks, db, k);
  if (const auto k = stockListPairsByStatus(t)) handler::settleKeptCountLater(ctx, tasks, db, *k);
}

StockListOrder stockListOrderOf(const http::ListQuery& q, size_t warehouses) {
  const std::string key = core::text::to_lower(core::trim_space(q.SortBy));
  StockListOrder o{.descending = q.SortDir == "desc"};
  const bool transfer = warehouses > 1;
  if (key == "date" || key == "docdate") o.sort = StockListSort::Date;
  else if (key == "status") o.sort = StockListSort::Status;
  else if (key == "documentno" || key == "document_no") o.sort = StockListSort::Number;
  else if (!transfer && (key == "warehouse" || key == "warehousetxt")) o.sort = StockListSort::Warehouse;
  else if (transfer && (key == "fromwarehouse" || key == "from_warehouse")) o.sort = StockListSort::Warehouse;
  else if (transfer && (key == "towarehouse" || key == "to_warehouse")) {
    o.sort = StockListSort::Warehouse;
    o.warehouse = 1;
  }
  return o;
}

StockListPage stockListPage(const core::Context& ctx, db::Tx& tx, const StockListTable& t, http::ListQuery q,
                            const StockListFilter& given, bool searchIndexReady) {
  const Cols c(t);
  // The warehouses the search names, read once for the total and the page.
  std::optional<std::vector<int64_t>> named;
  if (given.searched && core::text::rune_count(given.search) <= handler::kTextColumnChars)
    named = warehousesNamedTx(ctx, tx, t, given.search);
  std::optional<StockListFilter> lean;
  const bool holdsNamed =
      named && given.warehouse && std::binary_search(named->begin(), named->end(), given.warehouse->second);
  if (holdsNamed) {
    // Every document of the warehouse filtered by matches: its name does.
    lean = given;
    lean->where = given.where.substr(given.searchEnd);
    lean->params.assign(given.params.begin() + static_cast<ptrdiff_t>(given.searchParams), given.params.end());
    lean->from.clear();
    lean->search.clear();
    lean->searched = false;
    lean->keyed = given.othersKeyed;
    lean->searchEnd = lean->searchParams = 0;
    named.reset();
  } else if (named) {
    lean = leanSearchFilter(c, t, given, *named);
  }
  const StockListFilter& f = lean ? *lean : given;
  const bool indexed = f.searched && searchIndexReady && db::textSearchNarrows(f.search) &&
                       core::text::rune_count(f.search) <= handler::kTextColumnChars;
  const auto kept = stockListKeptCounts(t);
  StockListPage page;
  const bool filtered = !f.where.empty();
  const auto rows = handler::keptCountTx(ctx, db::Querier(tx), kept.front(), {}, &page.due);
  std::optional<int64_t> total;
  if (!filtered) {
    total = rows;
  } else if (f.keyed && (!f.status || !f.warehouse || f.warehouse->first == 0)) {
    handler::KeptCountKeys keys{.text = f.status};
    if (f.warehouse) keys.id = f.warehouse->second;
    total = handler::keptCountTx(ctx, db::Querier(tx), kept[f.warehouse ? f.warehouse->first : 0], keys, &page.due);
  }
  const StockListOrder o = stockListOrderOf(q, t.warehouses.size());
  // A search's page by a warehouse's name: the matches per warehouse ranked
  // (or per status, read from the groups' marks).
  std::optional<std::vector<PageGroup>> searchGroups;
  bool groupsMarked = false, denseWalk = false, markedWalk = false;
  if (!total && named) {
    // A search counted through the text index and the kept counts (where
    // the index does not serve it, down the table), whose page a walk down
    // the sort's index finds soon: the page's rows alone are read.
    const bool byWarehouse = o.sort == StockListSort::Warehouse;
    // Ascending by status no walk finds the page: the matches per status
    // are counted at once.
    const bool byStatus = o.sort == StockListSort::Status && !o.descending && !f.status;
    std::optional<NamedSearchCounts> counted;
    // A search under a status or one warehouse alone: the total from the
    // search's kept counts of that group (a page by warehouse counts its
    // matches per warehouse below).
    const auto filterGroup = byWarehouse ? std::nullopt : searchFilterGroupOf(t, f);
    bool groupKept = false;
    if (filterGroup) {
      if (const auto m = keptGroupMatchesTx(ctx, tx, *filterGroup->first, f, filterGroup->second, page)) {
        counted = NamedSearchCounts{.total = *m};
        groupKept = true;
      }
    }
    if (!counted && indexed && (t.warehouses.size() > 1 || f.status || byWarehouse || byStatus))
      counted = namedSearchCountsTx(ctx, tx, c, t, f, *named, byWarehouse ? std::optional(o.warehouse) : std::nullopt,
                                    &page.due, byStatus);
    // Matches only of their own texts, the index names them: counted
    // through it per status and warehouse where the page's groups need it.
    // A search the index does not serve is counted so down the table.
    const bool ownOnly = indexed && named->empty() && db::textSearchKeyIsExact(f.search);
    const bool statusGroupsFirst =
        o.sort == StockListSort::Status && (byStatus || http::listSkip(q) >= handler::kPageMarkEvery);
    // A search many documents match, alone, keeps its counts: one the index
    // does not serve would else test every document, one it serves read
    // every match's entry (and the deleted documents) for its total.
    const bool keepable = searchKeptFor(t, f);
    if (!counted && keepable) counted = keptMatchCountsTx(ctx, tx, t, f, o, page);
    if (!counted && (!indexed || (ownOnly && (byWarehouse || statusGroupsFirst)))) {
      counted = matchCountsTx(ctx, tx, c, t, f, indexed, o, &page.due);
      if (keepable) keepMatchCountsTx(ctx, tx, t, f, o, *counted, page);
    }
    std::optional<int64_t> n = counted ? std::optional(counted->total) : std::nullopt;
    if (!n && indexed) {
      n = searchTotalTx(ctx, tx, c, t, f, named, rows, &page.due);
      if (n && keepable) keepMatchCountsTx(ctx, tx, t, f, o, NamedSearchCounts{.total = *n}, page);
    }
    if (n && filterGroup && !groupKept && handler::searchCountWorthKeeping(*filterGroup->first, f.search, *n)) {
      handler::keepCountedSearchTx(ctx, tx, *filterGroup->first, f.search, *n, filterGroup->second);
      page.searchGroups = filterGroup->first;
      page.searchGroupsToKeep.push_back(filterGroup->second);
    }
    const bool walked = o.sort == StockListSort::Id || o.sort == StockListSort::Number ||
                        o.sort == StockListSort::Date || (o.sort == StockListSort::Status && o.descending);
    http::ListQuery all = q;
    if (n) http::applyListAll(all, *n);
    const bool shortWalk = n && walked && handler::pageWalkStaysShort(http::listSkip(all) + all.PageSize, *n, rows);
    // Far down by status, the statuses' groups read from their marks.
    const bool groupsFirst = o.sort == StockListSort::Status && http::listSkip(all) >= handler::kPageMarkEvery;
    if (n && (*n == 0 || (shortWalk && !groupsFirst))) total = n;
    if (!total && counted && counted->bySort) {
      searchGroups = warehouseGroups(ctx, tx, c, o.warehouse, *counted->bySort, q);
      if (searchGroups) total = n;
      // Matches a part of each warehouse's rows: far into one, from its marks.
      groupsMarked = searchGroups && (ownOnly || !indexed);
    }
    if (!total && n && *n > 0 && named && o.sort == StockListSort::Status) {
      // By status: each status's matches counted, its rows down its index.
      std::optional<std::vector<StatusMatches>> statuses;
      if (f.status) {
        const auto ofStatus = handler::keptCountTx(ctx, db::Querier(tx), kept.front(), {.text = f.status}, &page.due);
        if (ofStatus) statuses = std::vector<StatusMatches>{{f.status, *ofStatus, *n}};
      } else if (counted && counted->byStatus) {
        statuses = std::move(counted->byStatus);
      } else if (auto m = indexed ? namedSearchCountsTx(ctx, tx, c, t, f, *named, std::nullopt, &page.due, true)
                                  : std::nullopt) {
        statuses = std::move(m->byStatus);
      }
      if (statuses && statusWalksStayShort(all, *statuses, *n, o.descending)) {
        std::vector<std::pair<std::optional<std::string>, int64_t>> counts;
        for (const StatusMatches& m : *statuses) counts.emplace_back(m.status, m.matches);
        searchGroups = statusGroups(c, counts, o.descending);
        total = n;
        groupsMarked = true;
      }
    }
    if (!total && shortWalk) total = n;
    // Most rows match: down the sort's index, far pages from the marks.
    if (!total && n && *n > 0 && walked && rows && *n * 2 >= *rows) {
      total = n;
      denseWalk = true;
    }
    // Far down, from the page marks: about a mark's stretch of rows is
    // walked (none near: the matches are sorted).
    if (!total && n && *n > 0 && walked && named && o.sort != StockListSort::Status &&
        http::listSkip(all) >= handler::kPageMarkEvery) {
      total = n;
      markedWalk = true;
    }
  }
  // A search's matches are read once, sorted, and counted as they come:
  // once the text index is filled, only the documents it names and those
  // of the warehouses whose name matches are tested.
  const auto sortedMatches = [&] {
    const SortedOrder sorted = sortedOrder(c, o);
    std::string from = fmt::format(" FROM {} h", c.table);
    std::vector<db::Value> args = f.params;
    if (indexed && named) {
      const handler::PartyTextSearch warehouses = warehousesSearch(t);
      from = named->empty() ? db::textSearchFrom(*warehouses.index, t.table, "h", warehouses.idColumn)
                            : handler::partyTextSearchFrom(warehouses, "h", named->size());
      args = handler::partyTextSearchParams(warehouses, f.search, *named);
      args.insert(args.end(), f.params.begin(), f.params.end());
    }
    std::vector<int64_t> all;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT {}{}{}{} WHERE {}{} ORDER BY {}", c.id, from, f.from, sorted.join,
                                       c.live, f.where, sorted.orderBy),
                           args);
         r.next();)
      all.push_back(r.get_int64(0));
    page.total = static_cast<int64_t>(all.size());
    if (q.All && page.total > http::kListMaxRows) {
      page.tooLarge = true;
      return page;
    }
    http::applyListAll(q, page.total);
    const int64_t skip = std::min<int64_t>(http::listOffset(q), page.total);
    const int64_t end = std::min<int64_t>(page.total - skip, q.PageSize) + skip;
    page.ids.assign(all.begin() + skip, all.begin() + end);
    return page;
  };
  if (!total && f.searched) return sortedMatches();
  if (!total) {
    total = tx.query_row(ctx, fmt::format("SELECT COUNT(*) FROM {} h{} WHERE {}{}", c.table, f.from, c.live, f.where),
                         f.params)
                ->get_int64(0);
  }
  page.total = *total;
  if (q.All && page.total > http::kListMaxRows) {
    page.tooLarge = true;
    return page;
  }
  http::applyListAll(q, page.total);
  if (page.total == 0) return page;
  if (searchGroups) {
    // Each warehouse's matches down its index: most of its rows match, or
    // it holds few.
    for (PageGroup& g : *searchGroups) {
      g.condition += f.where;
      g.params.insert(g.params.end(), f.params.begin(), f.params.end());
    }
    if (groupsMarked) {
      page.ids = idsOfGroups(ctx, tx, c, t, q, *searchGroups, rows.value_or(page.total), page.marks, f.from, true);
      return page;
    }
    page.ids =
        org::idsOfPageGroups(ctx, tx,
                             fmt::format("SELECT FIRST ? SKIP ? {} FROM {} h{} WHERE {}", c.id, c.table, f.from, c.live),
                             q, *searchGroups, rows.value_or(page.total));
    return page;
  }

  if (!filtered && o.sort == StockListSort::Status) {
    if (auto ids = statusSortedIds(ctx, tx, c, t, kept.front(), q, &page.due, page.marks)) {
      page.ids = std::move(*ids);
      return page;
    }
  }
  if (!filtered && o.sort == StockListSort::Warehouse) {
    if (auto ids = warehouseSortedIds(ctx, tx, c, t, o.warehouse, kept[o.warehouse], q, &page.due, page.marks)) {
      page.ids = std::move(*ids);
      return page;
    }
  }
  // Down the sort's index, each row tested in turn, unless few rows match:
  // then the matches are sorted.
  const bool walk = !filtered || denseWalk || markedWalk ||
                    handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, page.total, rows);
  const std::string where = " WHERE " + c.live + f.where;
  std::string from = f.from, orderBy;
  const char* dir = o.descending ? "DESC" : "ASC";
  const std::string key = o.sort == StockListSort::Number ? c.number : c.date;
  if (walk && http::listSkip(q) >= handler::kPageMarkEvery && o.sort != StockListSort::Status &&
      o.sort != StockListSort::Warehouse) {
    // Far down, from the page marks: the same walk down the same index from
    // the nearest mark's run.
    const bool byId = o.sort == StockListSort::Id;
    const std::string k = byId ? c.id : key;
    // A search's matches move with the warehouses' names too.
    std::vector<const handler::KeptCount*> changes{&stockListOrderChanges(t)};
    if (f.searched) changes.push_back(&stockListWarehouseChanges());
    const handler::RunMarkedList list{.list = fmt::format("{}\x1f{}\x1f{}\x1f{}{}{}", t.table, k, dir, from, where,
                                                          handler::pageMarkKeyText(f.params)),
                                      .changes = std::move(changes),
                                      .select = fmt::format("SELECT FIRST ? SKIP ? {}, {} FROM {} h{}{}", k, c.id,
                                                            c.table, from, where),
                                      .key = k,
                                      .order = byId ? fmt::format(" ORDER BY {} {}", c.id, dir)
                                                    : fmt::format(" ORDER BY {0} {1}, {2} {1}", k, dir, c.id),
                                      .desc = o.descending,
                                      .params = f.params};
    if (auto ids = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(q), q.PageSize, page.marks)) {
      if (byId || o.descending || ids->empty()) {
        page.ids = std::move(*ids);
        return page;
      }
      std::map<int64_t, std::optional<std::string>> keys;
      for (db::Rows r =
               db::query_id_list(tx, ctx,
                                 fmt::format("SELECT {}, CAST({} AS VARCHAR(222)) FROM {} h WHERE {} IN ({{ids}})",
                                             c.id, key, c.table, c.id),
                                 *ids);
           r.next();)
        keys[r.get_int64(0)] = r.opt_string(1);
      std::vector<std::pair<int64_t, std::optional<std::string>>> run;
      for (const int64_t id : *ids) run.emplace_back(id, keys[id]);
      newestFirstInTies(ctx, tx, c, from, f.where, f.params, key, run, page.ids);
      return page;
    }
    // No mark near: its marks are taken for the next page; near the first
    // row a walk from it stays short, else the matches are sorted.
    if (markedWalk && !page.marks.walk) page.marks.walk = list;
    if (markedWalk && !walkBeatsSort(http::listSkip(q) + q.PageSize, page.total, rows, page.total)) {
      if (byId && indexed && named->empty() && f.where.size() == f.searchEnd) {
        if (auto ids = ownIdsPageTx(ctx, tx, t, f.search, o.descending, http::listSkip(q), q.PageSize)) {
          page.ids = std::move(*ids);
          return page;
        }
      }
      return sortedMatches();
    }
  }
  if (!walk || o.sort == StockListSort::Warehouse) {
    const SortedOrder sorted = sortedOrder(c, o);
    from += sorted.join;
    orderBy = sorted.orderBy;
  } else if (o.sort == StockListSort::Id) {
    orderBy = fmt::format("{} {}", c.id, dir);
  } else if (o.descending) {
    orderBy = fmt::format("{} DESC, {} DESC", o.sort == StockListSort::Status ? c.status : key, c.id);
  } else if (o.sort == StockListSort::Status) {
    orderBy = sortedOrder(c, o).orderBy;
  } else {
    std::vector<std::pair<int64_t, std::optional<std::string>>> run;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? {}, CAST({} AS VARCHAR(222)) FROM {} h{}{} ORDER "
                                       "BY {}, {}",
                                       c.id, key, c.table, from, where, key, c.id),
                           org::listPageParams(q, f.params));
         r.next();)
      run.emplace_back(r.get_int64(0), r.opt_string(1));
    newestFirstInTies(ctx, tx, c, from, f.where, f.params, key, run, page.ids);
    return page;
  }
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? {} FROM {} h{}{} ORDER BY {}", c.id, c.table, from, where,
                                     orderBy),
                         org::listPageParams(q, f.params));
       r.next();)
    page.ids.push_back(r.get_int64(0));
  return page;
}

void applyStockListFilters(const http::Request& r, const http::ListQuery& q, const StockListTable& t,
                           const std::vector<std::string_view>& warehouseParams, std::string_view kindColumn,
                           StockListFilter& f) {
  const Cols c(t);
  if (!q.Search.empty()) {
    std::vector<std::string> exprs = {"COALESCE(" + c.number + ", '')"};
    for (size_t i = 0; i < c.warehouses.size(); ++i) {
      const std::string a = "w" + std::to_string(i + 1);
      f.from += fmt::format(
          " LEFT JOIN \"warehouse\" {0} ON {0}.\"warehouseId\" = {1} AND {0}.\"warehouseIsDeleted\" "
          "IS DISTINCT FROM TRUE",
          a, c.warehouses[i]);
      exprs.push_back("COALESCE(" + a + ".\"warehouseTxt\", '')");
    }
    if (!kindColumn.empty()) exprs.push_back(fmt::format("COALESCE(h.{}, '')", quote_ident(std::string(kindColumn))));
    const std::vector<std::string_view> views(exprs.begin(), exprs.end());
    f.where += " AND " + handler::containingSQL(views, q.Search, f.params);
    f.keyed = false;
    f.searched = true;
    f.search = q.Search;
  }
  f.searchEnd = f.where.size();
  f.searchParams = f.params.size();
  size_t before = f.where.size();
  stockListApplyStatusFilter(r, c.status, f.where, f.params);
  if (f.where.size() != before) f.status = std::string(core::trim_space(r.query_param("status").value_or("")));
  if (!kindColumn.empty()) {
    before = f.where.size();
    stockListApplyKindFilter(r, "h." + quote_ident(std::string(kindColumn)), f.where, f.params);
    if (f.where.size() != before) f.keyed = f.othersKeyed = f.statusOnlyAfterSearch = false;
  }
  for (size_t i = 0; i < warehouseParams.size() && i < c.warehouses.size(); ++i) {
    before = f.where.size();
    const size_t given = f.params.size();
    stockListApplyIntQueryFilter(r, warehouseParams[i], c.warehouses[i], f.where, f.params);
    if (f.where.size() == before) continue;
    f.statusOnlyAfterSearch = false;
    // A second warehouse, or an id no row holds, is counted.
    if (f.warehouse || f.params.size() == given) {
      f.keyed = f.othersKeyed = false;
    } else {
      f.warehouse = std::make_pair(i, f.params.back().as_int64());
    }
  }
  before = f.where.size();
  stockListApplyDateFilters(r, c.date, f.where, f.params);
  if (f.where.size() != before) f.keyed = f.othersKeyed = f.statusOnlyAfterSearch = false;
}

void replyStockList(handler::Work& w, const StockListTable& t, const http::ListQuery& q, const StockListFilter& f,
                    const std::string& rowsSQL, const std::function<nlohmann::ordered_json(const db::Row&)>& row) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // The server's own database fills the text index when it starts; one
  // filled before stands for a process that has not ensured it yet.
  const bool indexed = f.searched && handler::searchIndexServes(w, f.search, stockListSearchIndex(t),
                                                                std::string(t.table) + " search index",
                                                                ensureStockDocumentSearchIndexes);
  // In one snapshot, for the kept counts.
  const StockListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    const bool stands = indexed || (f.searched && db::textSearchNarrows(f.search) &&
                                    db::textSearchIndexStands(w.ctx(), tx, stockListSearchIndex(t)));
    StockListPage p = stockListPage(w.ctx(), tx, t, q, f, stands);
    if (!p.ids.empty()) org::appendRowsInIdOrder(w.ctx(), tx, rowsSQL, p.ids, row, rows);
    return p;
  });
  if (page.due) settleStockListLater(w.ctx(), w.app().background, w.db(), t);
  if (page.searchDue || page.searchToKeep) {
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), stockListSearchCount(t), page.searchToKeep);
  }
  for (const int64_t group : page.searchGroupsToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), *page.searchGroups, f.search, group);
  if (page.searchDue) {
    for (size_t i = 0; i < t.warehouses.size(); ++i)
      handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), stockListSearchCount(t, i));
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), stockListSearchCountByStatus(t));
  }
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), page.marks);
  if (page.tooLarge) {
    const http::ListReply r = http::allTooLargeReply();
    return w.http().json_text(r.status, r.body);
  }
  http::ListReplyText text(rows.size());
  for (const auto& r : rows) text.add(r);
  const nlohmann::json summary = nlohmann::json::object();
  const int64_t pageNo = q.All ? 1 : std::max<int64_t>(q.Page, 1);
  const int64_t size = q.All ? std::max<int64_t>(page.total, 1) : std::max<int64_t>(q.PageSize, 1);
  w.http().json_text(200, text.finish(pageNo, size, page.total, q, &summary));
}

}  // namespace qorvan::stock
