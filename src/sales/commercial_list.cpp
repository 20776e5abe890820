#include "sales/commercial_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/party_text_search.hpp"
#include "handler/request_input.hpp"
#include "http/lists/report_pager.hpp"

namespace qorvan::sales {
namespace {

handler::KeptCount keptCountOf(const SalesCommKind& s) {
  const std::string h(s.header);
  return {.list = h,
          .table = h,
          .counted = fmt::format("{{0}}.\"{}IsDeleted\" IS DISTINCT FROM TRUE", h),
          .idKey = h + "BranchId"};
}

// The branch is its text key: the list is most often read in the
// session's branch.
handler::KeptCount customerCountOf(const SalesCommKind& s) {
  handler::KeptCount k = keptCountOf(s);
  k.list += "Customer";
  k.idKey = std::string(s.header) + "CustomerId";
  k.textKey = std::string(s.header) + "BranchId";
  return k;
}

db::TextSearchIndex searchIndexOf(const SalesCommKind& s) {
  const std::string h(s.header);
  return {.table = h + "SearchText",
          .sources = {{.table = h, .idColumn = h + "Id", .ownerColumn = h + "Id", .columns = {h + "DocumentNo"}}}};
}

// A write that leaves the number, the customer, the branch and the
// deletion as they were logs nothing; a customer's rename or deletion logs
// its documents.
handler::SearchTouches searchTouchesOf(const SalesCommKind& s) {
  const std::string h(s.header);
  return {.name = h + "Search",
          .table = h + "SearchTouch",
          .watched = {h + "IsDeleted", h + "BranchId", h + "CustomerId"},
          .also = {{.table = h, .idColumn = h + "Id", .ownerColumn = h + "Id", .columns = {h + "DocumentNo"}}},
          .named = {{.table = "account",
                     .idColumn = "accountId",
                     .columns = {"accountTxt", "accountIsDeleted"},
                     .ownerColumn = h + "CustomerId"}}};
}

const handler::SearchTouches& salesCommSearchTouches(const SalesCommKind& s) {
  static const handler::SearchTouches quotes = searchTouchesOf(salesQuoteKind()),
                                      orders = searchTouchesOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
}

// The list's search: the number, or the live customer's name. One
// character is kept too: its count would else test every document.
handler::KeptSearchCount searchCountOf(const SalesCommKind& s) {
  return {.list = std::string(s.header),
          .touches = &salesCommSearchTouches(s),
          .counted = "i." + s.h("IsDeleted") + " IS DISTINCT FROM TRUE",
          .contains = "COALESCE(i." + s.h("DocumentNo") +
                      ", '') CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"account\" a WHERE "
                      "a.\"accountId\" = i." +
                      s.h("CustomerId") +
                      " AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountTxt\" CONTAINING CAST(? AS "
                      "VARCHAR(222)))",
          .containsParams = 2,
          .group = std::string(s.header) + "BranchId",
          .oneCharacter = true};
}

// "(<column> BETWEEN ? AND ? OR <column> = ? ...)" over the sorted ids:
// Firebird 3 tests an IN list value by value on every row a walk passes,
// and a search's customers are mostly runs of consecutive ids.
std::string idRangesSQL(const std::string& column, const std::vector<int64_t>& ids, std::vector<db::Value>& params) {
  if (ids.empty()) return "1 = 0";
  std::string out;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    out += out.empty() ? "(" : " OR ";
    if (j == i) {
      out += column + " = ?";
      params.emplace_back(ids[i]);
    } else {
      out += column + " BETWEEN ? AND ?";
      params.emplace_back(ids[i]);
      params.emplace_back(ids[j]);
    }
    i = j + 1;
  }
  return out + ")";
}

handler::PartyTextSearch partySearchOf(const SalesCommKind& s) {
  const std::string h(s.header);
  return {.index = &salesCommSearchIndex(s), .table = h, .idColumn = h + "Id", .partyColumns = {h + "CustomerId"}};
}

// The ids of rows begin..end, newest first, of a search whose matches are
// the documents of a few customers and those whose own number matches:
// each customer's newest end documents down its date index, and the own
// matches of the others through the text index, merged. So the page reads
// about end rows a customer, not every document of the customers (cold
// after a rename, a thousand pages apart).
std::vector<int64_t> fewCustomersPage(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s,
                                      const handler::PartyTextSearch& ps, const std::string& where,
                                      const std::vector<db::Value>& params, const std::string& search,
                                      const std::vector<int64_t>& customers, bool inBranch, int64_t begin, int64_t end) {
  const std::string h = db::quote_ident(std::string(s.header)), date = "h." + s.h("Date"), id = "h." + s.h("Id"),
                    customer = "h." + s.h("CustomerId");
  std::vector<db::Value> args{end - begin, begin};
  std::string u;
  for (const int64_t c : customers) {
    // In a branch, down the index of the customer's documents in it.
    u += fmt::format(
        "{}SELECT \"d\", \"id\" FROM (SELECT FIRST ? {} AS \"d\", {} AS \"id\" FROM {} h{} AND {} = ? "
        "ORDER BY {} DESC, {}{} DESC, {} DESC)",
        u.empty() ? "" : " UNION ALL ", date, id, h, where, customer, customer,
        inBranch ? "h." + s.h("BranchId") + " DESC, " : "", date, id);
    args.emplace_back(end);
    args.insert(args.end(), params.begin(), params.end());
    args.emplace_back(c);
  }
  std::string own = fmt::format("SELECT FIRST ? {} AS \"d\", {} AS \"id\"", date, id) +
                    db::textSearchFrom(*ps.index, std::string(s.header), "h", std::string(s.header) + "Id") + where;
  args.emplace_back(end);
  args.push_back(db::textSearchKey(search));
  args.insert(args.end(), params.begin(), params.end());
  if (!db::textSearchKeyIsExact(search)) {
    const std::string number = "COALESCE(h." + s.h("DocumentNo") + ", '')";
    const std::string_view exprs[] = {number};
    own += " AND " + handler::containingSQL(exprs, search, args);
  }
  own += fmt::format(" AND ({} IS NULL OR NOT ({} IN ({}))) ORDER BY {} DESC, {} DESC", customer, customer,
                     db::placeholders(customers.size()), date, id);
  args.insert(args.end(), customers.begin(), customers.end());
  u += " UNION ALL SELECT \"d\", \"id\" FROM (" + own + ")";
  std::vector<int64_t> ids;
  for (db::Rows r =
           tx.query(ctx, "SELECT FIRST ? SKIP ? u.\"id\" FROM (" + u + ") u ORDER BY u.\"d\" DESC, u.\"id\" DESC", args);
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

}  // namespace

const handler::KeptCount& salesCommKeptCount(const SalesCommKind& s) {
  static const handler::KeptCount quotes = keptCountOf(salesQuoteKind()), orders = keptCountOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
}

const handler::KeptCount& salesCommCustomerKeptCount(const SalesCommKind& s) {
  static const handler::KeptCount quotes = customerCountOf(salesQuoteKind()), orders = customerCountOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
}

const handler::KeptSearchCount& salesCommSearchKeptCount(const SalesCommKind& s) {
  static const handler::KeptSearchCount quotes = searchCountOf(salesQuoteKind()),
                                        orders = searchCountOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
}

void ensureSalesCommercialSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesCommercialListIndexes(ctx, db);
  // The customers' names are searched too: a later warm-up makes the log
  // once their table stands (the lists count until then).
  if (!db::tableExists(ctx, db, "account")) return;
  for (const SalesCommKind* s : {&salesQuoteKind(), &salesOrderKind()})
    handler::ensureSearchTouches(ctx, db, salesCommSearchTouches(*s));
}

const db::TextSearchIndex& salesCommSearchIndex(const SalesCommKind& s) {
  static const db::TextSearchIndex quotes = searchIndexOf(salesQuoteKind()), orders = searchIndexOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
}

void ensureSalesCommercialSearchIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesCommercialSchemas(ctx, db);
  for (const SalesCommKind* s : {&salesQuoteKind(), &salesOrderKind()})
    db::ensureTextSearchIndex(ctx, db, salesCommSearchIndex(*s));
}

void ensureSalesCommercialListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesCommercialSchemas(ctx, db);
  for (const SalesCommKind* s : {&salesQuoteKind(), &salesOrderKind()}) {
    const std::string h(s->header), line(s->line);
    // The list's order, newest date first; equal dates by id, as the sort
    // of the whole list gave them.
    const std::string byDate = "IX_" + h + "_date_id_desc";
    db::ensureIndexOncePerDatabase(ctx, db, byDate, h,
                                   fmt::format("CREATE DESCENDING INDEX {} ON {} ({}, {})", db::quote_ident(byDate),
                                               db::quote_ident(h), s->h("Date"), s->h("Id")));
    // A page past the middle of the list walks up from its far end.
    const std::string byDateUp = "IX_" + h + "_date_id";
    db::ensureIndexOncePerDatabase(ctx, db, byDateUp, h,
                                   fmt::format("CREATE INDEX {} ON {} ({}, {})", db::quote_ident(byDateUp),
                                               db::quote_ident(h), s->h("Date"), s->h("Id")));
    // Each row counts its lines, and a read of one document reads them.
    const std::string byDoc = "IX_" + line + "_" + h + "Id";
    db::ensureIndexOncePerDatabase(ctx, db, byDoc, line,
                                   fmt::format("CREATE INDEX {} ON {} ({})", db::quote_ident(byDoc),
                                               db::quote_ident(line), s->h("Id")));
    // A search's customers read their documents down it.
    // A search of a few customers reads each one's newest documents.
    const std::string byCustomerDate = "IX_" + h + "_cust_date_desc";
    db::ensureIndexOncePerDatabase(ctx, db, byCustomerDate, h,
                                   fmt::format("CREATE DESCENDING INDEX {} ON {} ({}, {}, {})",
                                               db::quote_ident(byCustomerDate), db::quote_ident(h), s->h("CustomerId"),
                                               s->h("Date"), s->h("Id")));
    const std::string byCustomerBranch = "IX_" + h + "_cust_branch_desc";
    db::ensureIndexOncePerDatabase(ctx, db, byCustomerBranch, h,
                                   fmt::format("CREATE DESCENDING INDEX {} ON {} ({}, {}, {}, {})",
                                               db::quote_ident(byCustomerBranch), db::quote_ident(h),
                                               s->h("CustomerId"), s->h("BranchId"), s->h("Date"), s->h("Id")));
    const std::string byCustomer = "IX_" + h + "_customerId";
    db::ensureIndexOncePerDatabase(ctx, db, byCustomer, h,
                                   fmt::format("CREATE INDEX {} ON {} ({})", db::quote_ident(byCustomer),
                                               db::quote_ident(h), s->h("CustomerId")));
    handler::ensureKeptCount(ctx, db, salesCommKeptCount(*s));
    handler::ensureKeptCount(ctx, db, salesCommCustomerKeptCount(*s));
  }
}

http::ListReply listSalesCommDocs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                  const SalesCommKind& s, const http::ListQuery& q, std::optional<int64_t> branch,
                                  bool* countDue, bool searchIndexReady, SalesCommSearchDue* searchDue) {
  const std::string table = " FROM " + db::quote_ident(std::string(s.header)) + " h";
  std::string from = table;
  std::string where = " WHERE h." + s.h("IsDeleted") + " IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (branch) {
    where += " AND h." + s.h("BranchId") + " = ?";
    params.emplace_back(*branch);
  }
  const bool accounts = !q.Search.empty() && db::tableExists(ctx, db, "account");
  const std::string number = "COALESCE(h." + s.h("DocumentNo") + ", '')";
  std::string search;
  std::vector<db::Value> searchParams;
  if (!q.Search.empty()) {
    std::vector<std::string_view> exprs{number};
    // A deleted customer's name is neither shown nor searched.
    if (accounts) {
      exprs.push_back("a.\"accountTxt\"");
      from += " LEFT JOIN \"account\" a ON a.\"accountId\" = h." + s.h("CustomerId") +
              " AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
    }
    search = " AND (" + handler::containingSQL(exprs, q.Search, searchParams) + ")";
  }
  // Once the number's text index is filled, a search reads the documents
  // it names and those of the customers whose name matches. One character
  // too (the index holds every position): a walk then tests the customer's
  // id, not a joined name.
  const handler::PartyTextSearch ps = partySearchOf(s);
  const bool oneCharacter =
      accounts && !db::textSearchNarrows(q.Search) && handler::searchCanBeKept(salesCommSearchKeptCount(s), q.Search);
  // The caller asks after the index for a search it narrows only.
  const bool indexReady =
      searchIndexReady || (oneCharacter && db::textSearchIndexReady(ctx, db, salesCommSearchIndex(s)));
  std::optional<std::vector<int64_t>> customers;
  if (indexReady && accounts && (db::textSearchNarrows(q.Search) || oneCharacter) &&
      core::text::rune_count(q.Search) <= handler::kTextColumnChars)
    customers = handler::partiesNamedTx(ctx, tx, ps, q.Search);
  std::string match;
  std::vector<db::Value> matchParams;
  if (customers) {
    std::vector<db::Value> own;
    const std::string_view exprs[] = {number};
    match = " AND (" + handler::containingSQL(exprs, q.Search, own) + " OR ";
    matchParams = own;
    match += idRangesSQL("h." + s.h("CustomerId"), *customers, matchParams) + ")";
  }

  SalesCommSearchDue ignored;
  SalesCommSearchDue& later = searchDue ? *searchDue : ignored;
  std::optional<int64_t> kept;
  if (q.Search.empty())
    kept = handler::keptCountTx(ctx, db::Querier(tx), salesCommKeptCount(s), {.id = branch}, countDue);
  // A search many documents match, alone or in a branch, keeps its count:
  // its key, or the count this process made under the log's mark.
  const handler::KeptSearchCount& ks = salesCommSearchKeptCount(s);
  const bool searchKeyed = accounts && handler::searchCanBeKept(ks, q.Search);
  if (searchKeyed) {
    kept = handler::keptSearchCountTx(ctx, tx, ks, q.Search, &later.fold, branch);
    if (!kept && (kept = handler::countedSearchTx(ctx, tx, ks, q.Search, &later.fold, branch))) {
      later.toKeep = q.Search;
      later.branch = branch;
    }
  }
  const bool searchCounted = searchKeyed && !kept;
  if (customers && !kept) {
    std::vector<db::Value> own;
    const std::string_view exprs[] = {number};
    const std::string ownMatch = handler::containingSQL(exprs, q.Search, own);
    kept = handler::partyTextSearchCountTx(ctx, tx, ps, "h", where, params, q.Search, ownMatch, own, *customers,
                                           &salesCommCustomerKeptCount(s), countDue,
                                           branch ? std::optional<std::string>(std::to_string(*branch)) : std::nullopt);
  }
  std::vector<db::Value> plain = params;
  plain.insert(plain.end(), searchParams.begin(), searchParams.end());
  const int64_t total =
      kept ? *kept : tx.query_row(ctx, "SELECT COUNT(*) AS \"n\"" + from + where + search, plain)->get_int64("n");
  if (searchCounted && handler::searchCountWorthKeeping(ks, q.Search, total)) {
    later.toKeep = q.Search;
    later.branch = branch;
    handler::keepCountedSearchTx(ctx, tx, ks, q.Search, total, branch);
  }
  const http::ReportPage p = http::reportPage(static_cast<size_t>(total), q);
  if (p.tooLarge) return http::allTooLargeReply();

  std::vector<int64_t> ids;
  if (p.end > p.begin) {
    // A search that many documents match reads its page down the date's
    // index, each document tested in turn; one that few match reads and
    // sorts those the indexes name.
    std::string pageFrom = from, pageWhere = where + search;
    // A walk down the date's index of most documents starts from the
    // nearer end: past the middle it walks up the ascending index over the
    // rows after the page (the total is exact in this snapshot).
    const int64_t before = static_cast<int64_t>(p.begin), after = total - static_cast<int64_t>(p.end);
    bool walk = true, few = false;
    std::vector<db::Value> args{static_cast<int64_t>(p.end - p.begin)};
    const std::optional<int64_t> all = handler::keptCountTx(ctx, db::Querier(tx), salesCommKeptCount(s), {}, countDue);
    // Where most documents match, either end passes few others, wherever
    // the matches lie.
    const bool most = all && total > 0 && 2 * total >= *all;
    if (customers) {
      pageWhere = where + match;
      // A later page of a search most documents match walks fewer rows
      // than it would read and sort.
      const int64_t upTo = most ? std::min(static_cast<int64_t>(p.end), total - before) : static_cast<int64_t>(p.end);
      walk = handler::pageWalkStaysShort(static_cast<int64_t>(p.end), total, all) ||
             (all && total > 0 &&
              static_cast<double>(upTo) * static_cast<double>(*all) <=
                  static_cast<double>(total) * static_cast<double>(total));
      // A few customers' newest documents, each customer's down its own
      // index, where that reads fewer rows than the walk and the own
      // numbers matching are few.
      constexpr int64_t kFewCustomersRows = 4000;
      const double read = static_cast<double>(customers->size()) * static_cast<double>(p.end);
      few = !customers->empty() && read <= kFewCustomersRows &&
            (!walk ||
             (all && read * static_cast<double>(total) < static_cast<double>(upTo) * static_cast<double>(*all))) &&
            db::textSearchNamesFewer(ctx, tx, *ps.index, q.Search, kFewCustomersRows);
    }
    const bool up = walk && most && after < before;
    if (few) {
      ids = fewCustomersPage(ctx, tx, s, ps, where, params, q.Search, *customers, branch.has_value(), before,
                             static_cast<int64_t>(p.end));
    } else {
      args.emplace_back(up ? after : before);
      if (customers) {
        pageFrom = walk ? table : handler::partyTextSearchFrom(ps, "h", customers->size());
        if (!walk) {
          const auto key = handler::partyTextSearchParams(ps, q.Search, *customers);
          args.insert(args.end(), key.begin(), key.end());
        }
        args.insert(args.end(), params.begin(), params.end());
        args.insert(args.end(), matchParams.begin(), matchParams.end());
      } else {
        args.insert(args.end(), plain.begin(), plain.end());
      }
      const char* dir = up ? " ASC" : " DESC";
      for (db::Rows r = tx.query(ctx,
                                 "SELECT FIRST ? SKIP ? h." + s.h("Id") + pageFrom + pageWhere + " ORDER BY h." +
                                     s.h("Date") + dir + ", h." + s.h("Id") + dir,
                                 args);
           r.next();)
        ids.push_back(r.get_int64(0));
      if (up) std::reverse(ids.begin(), ids.end());
    }
  }
  // The references and line counts of the page's rows only.
  std::unordered_map<int64_t, nlohmann::ordered_json> rows;
  db::Rows r =
      db::query_id_list(tx, ctx, salesCommHeaderSelect(ctx, db, s, true) + " WHERE h." + s.h("Id") + " IN ({ids})", ids);
  while (r.next()) {
    SalesCommRow row = scanSalesCommHeader(s, r);
    rows.emplace(row.id, row.toJSON());
  }
  http::ListReplyText text(ids.size());
  for (const int64_t id : ids) {
    if (auto it = rows.find(id); it != rows.end()) text.add(it->second);
  }
  const nlohmann::json summary = nlohmann::json::object();
  return {200, text.finish(p.page, p.pageSize, total, q, &summary)};
}

}  // namespace qorvan::sales
