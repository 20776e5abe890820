#include "sales/commercial_list.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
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

}  // namespace

const handler::KeptCount& salesCommKeptCount(const SalesCommKind& s) {
  static const handler::KeptCount quotes = keptCountOf(salesQuoteKind()), orders = keptCountOf(salesOrderKind());
  return s.isOrder ? orders : quotes;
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
    // Each row counts its lines, and a read of one document reads them.
    const std::string byDoc = "IX_" + line + "_" + h + "Id";
    db::ensureIndexOncePerDatabase(ctx, db, byDoc, line,
                                   fmt::format("CREATE INDEX {} ON {} ({})", db::quote_ident(byDoc),
                                               db::quote_ident(line), s->h("Id")));
    handler::ensureKeptCount(ctx, db, salesCommKeptCount(*s));
  }
}

http::ListReply listSalesCommDocs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                  const SalesCommKind& s, const http::ListQuery& q, std::optional<int64_t> branch,
                                  bool* countDue) {
  std::string from = " FROM " + db::quote_ident(std::string(s.header)) + " h";
  std::string where = " WHERE h." + s.h("IsDeleted") + " IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!q.Search.empty()) {
    const std::string number = "COALESCE(h." + s.h("DocumentNo") + ", '')";
    std::vector<std::string_view> exprs{number};
    // A deleted customer's name is neither shown nor searched.
    if (db::tableExists(ctx, db, "account")) {
      exprs.push_back("a.\"accountTxt\"");
      from += " LEFT JOIN \"account\" a ON a.\"accountId\" = h." + s.h("CustomerId") +
              " AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
    }
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  if (branch) {
    where += " AND h." + s.h("BranchId") + " = ?";
    params.emplace_back(*branch);
  }
  std::optional<int64_t> kept;
  if (q.Search.empty())
    kept = handler::keptCountTx(ctx, db::Querier(tx), salesCommKeptCount(s), {.id = branch}, countDue);
  const int64_t total =
      kept ? *kept : tx.query_row(ctx, "SELECT COUNT(*) AS \"n\"" + from + where, params)->get_int64("n");
  const http::ReportPage p = http::reportPage(static_cast<size_t>(total), q);
  if (p.tooLarge) return http::allTooLargeReply();

  std::vector<int64_t> ids;
  if (p.end > p.begin) {
    std::vector<db::Value> args{static_cast<int64_t>(p.end - p.begin), static_cast<int64_t>(p.begin)};
    args.insert(args.end(), params.begin(), params.end());
    for (db::Rows r = tx.query(ctx,
                               "SELECT FIRST ? SKIP ? h." + s.h("Id") + from + where + " ORDER BY h." + s.h("Date") +
                                   " DESC, h." + s.h("Id") + " DESC",
                               args);
         r.next();)
      ids.push_back(r.get_int64(0));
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
