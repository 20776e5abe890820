#include "sales/delivery_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "http/lists/list_skip.hpp"
#include "sales/delivery_records.hpp"
#include "sales/delivery_schema.hpp"

namespace qorvan::sales {

const handler::KeptCount& salesDeliveryKeptCount() {
  // A delivery belongs to the branch of its invoice; a list's status filter
  // reads a NULL status as "Pending".
  static const handler::KeptCount k{.list = "salesDelivery",
                                    .table = "salesDelivery",
                                    .counted = "{0}.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
                                    .idKey = "salesDeliverySalesInvoiceId",
                                    .textKey = "salesDeliveryStatus",
                                    .via = handler::KeptCountVia{.table = "salesInvoice",
                                                                 .key = "salesInvoiceId",
                                                                 .idColumn = "salesInvoiceBranchId"},
                                    .textNull = "Pending"};
  return k;
}

void ensureSalesDeliveryListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesDeliverySchema(ctx, db);
  // The list's sorts each way, equal keys by id.
  struct ListIndex {
    const char* name;
    const char* columns;
    bool descending;
  };
  static constexpr ListIndex kIndexes[] = {
      {"IX_salesDelivery_id_desc", "\"salesDeliveryId\"", true},
      {"IX_salesDelivery_status_id", "\"salesDeliveryStatus\", \"salesDeliveryId\"", false},
      {"IX_salesDelivery_status_id_desc", "\"salesDeliveryStatus\", \"salesDeliveryId\"", true},
      {"IX_salesDelivery_scheduledAt_id", "\"salesDeliveryScheduledAt\", \"salesDeliveryId\"", false},
      {"IX_salesDelivery_scheduledAt_id_desc", "\"salesDeliveryScheduledAt\", \"salesDeliveryId\"", true}};
  for (const auto& i : kIndexes) {
    db::ensureIndexOncePerDatabase(ctx, db, i.name, "salesDelivery",
                                   fmt::format("CREATE {}INDEX {} ON \"salesDelivery\" ({})",
                                               i.descending ? "DESCENDING " : "", db::quote_ident(i.name), i.columns));
  }
  handler::ensureKeptCount(ctx, db, salesDeliveryKeptCount());
}

namespace {

// The total from the kept count, when no filter but the branch and the
// statuses narrows.
std::optional<int64_t> keptTotal(const core::Context& ctx, db::Tx& tx, const SalesDeliveryListFilter& f,
                                 const http::ListQuery& q, bool* due) {
  if (!q.Search.empty() || !f.equal.empty() || f.from || f.to) return std::nullopt;
  const handler::KeptCount& k = salesDeliveryKeptCount();
  const db::Querier querier(tx);
  if (f.statusIn.empty()) {
    // A stored "Pending" and a NULL are kept alike; the exact filter tells them apart.
    if (f.status == "Pending") return std::nullopt;
    handler::KeptCountKeys keys{.id = f.branch};
    if (!f.status.empty()) keys.text = f.status;
    return handler::keptCountTx(ctx, querier, k, keys, due);
  }
  std::vector<std::string> statuses = f.statusIn;
  std::sort(statuses.begin(), statuses.end());
  statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
  int64_t total = 0;
  for (const std::string& s : statuses) {
    const auto n = handler::keptCountTx(ctx, querier, k, {.id = f.branch, .text = s}, due);
    if (!n) return std::nullopt;
    total += *n;
  }
  return total;
}

}  // namespace

SalesDeliveryPage listSalesDeliveries(const core::Context& ctx, db::Tx& tx, const SalesDeliveryListFilter& f,
                                      http::ListQuery& q, bool* countDue) {
  // The invoice is tested per delivery, so the deliveries are the one stream
  // that the order's index can walk.
  std::string where =
      " WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM \"salesInvoice\" si "
      "WHERE si.\"salesInvoiceId\" = d.\"salesDeliverySalesInvoiceId\" AND si.\"salesInvoiceBranchId\" = ?";
  std::vector<db::Value> params{f.branch};
  if (!q.Search.empty()) {
    where +=
        " AND (si.\"salesInvoiceDocumentNo\" CONTAINING ? OR d.\"salesDeliveryAddress\" CONTAINING ? OR "
        "d.\"salesDeliveryPhone1\" CONTAINING ? OR d.\"salesDeliveryDriverTxt\" CONTAINING ?)";
    for (int i = 0; i < 4; ++i) params.emplace_back(q.Search);
  }
  where += ")";
  if (!f.statusIn.empty()) {
    where += " AND COALESCE(d.\"salesDeliveryStatus\", 'Pending') IN (";
    for (size_t i = 0; i < f.statusIn.size(); ++i) {
      where += i ? ", ?" : "?";
      params.emplace_back(f.statusIn[i]);
    }
    where += ")";
  } else if (!f.status.empty()) {
    where += " AND d.\"salesDeliveryStatus\" = ?";
    params.emplace_back(f.status);
  }
  for (const auto& [column, id] : f.equal) {
    where += fmt::format(" AND d.{} = ?", column);
    params.emplace_back(id);
  }
  if (f.from) {
    where += " AND d.\"salesDeliveryScheduledAt\" >= ?";
    params.push_back(*f.from);
  }
  if (f.to) {
    where += " AND d.\"salesDeliveryScheduledAt\" <= ?";
    params.push_back(*f.to);
  }

  SalesDeliveryPage out;
  const std::optional<int64_t> kept = keptTotal(ctx, tx, f, q, countDue);
  out.total = kept ? *kept : tx.query_row(ctx, "SELECT COUNT(*) FROM \"salesDelivery\" d" + where, params)->get_int64(0);
  http::applyListAll(q, out.total);

  const std::string sortKey = core::text::to_lower(q.SortBy);
  const char* column = sortKey == "status"        ? "d.\"salesDeliveryStatus\""
                       : sortKey == "scheduledat" ? "d.\"salesDeliveryScheduledAt\""
                                                  : nullptr;
  const char* dir = q.SortDir == "desc" ? " DESC" : " ASC";
  std::string order = " ORDER BY ";
  if (column) order += std::string(column) + dir + ", ";
  order += std::string("d.\"salesDeliveryId\"") + dir;
  std::vector<db::Value> args{static_cast<int64_t>(q.PageSize), http::listSkip(q)};
  args.insert(args.end(), params.begin(), params.end());
  std::vector<int64_t> ids;
  for (db::Rows r =
           tx.query(ctx, "SELECT FIRST ? SKIP ? d.\"salesDeliveryId\" FROM \"salesDelivery\" d" + where + order, args);
       r.next();)
    ids.push_back(r.get_int64(0));

  std::unordered_map<int64_t, nlohmann::ordered_json> rows;
  db::Rows r =
      db::query_id_list(tx, ctx, salesDeliveryHeaderSelect(true) + "WHERE d.\"salesDeliveryId\" IN ({ids})", ids);
  while (r.next()) {
    SalesDeliveryRow row = scanSalesDeliveryHeader(r);
    const int64_t id = row.id;
    rows.emplace(id, row.toJSON());
  }
  out.items = nlohmann::ordered_json::array();
  for (const int64_t id : ids) {
    if (auto it = rows.find(id); it != rows.end()) out.items.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace qorvan::sales
