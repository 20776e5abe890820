#include "sales/delivery_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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
#include "sales/invoice_schema.hpp"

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

const handler::KeptCount& salesDeliveryCodVarianceKeptCount() {
  static const handler::KeptCount k{
      .list = "salesDeliveryCodVariance",
      .table = "salesDelivery",
      .counted = "{0}.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND {0}.\"salesDeliveryCodStatus\" IN " +
                 std::string(kSalesDeliveryCodVarianceStatuses),
      .idKey = "salesDeliverySalesInvoiceId",
      .via =
          handler::KeptCountVia{.table = "salesInvoice", .key = "salesInvoiceId", .idColumn = "salesInvoiceBranchId"}};
  return k;
}

namespace {

// A delivery's invoice number is searched too: an invoice write that moves
// the number or the branch logs its deliveries.
const handler::SearchTouches& salesDeliverySearchTouches() {
  static const handler::SearchTouches t{.name = "salesDeliverySearch",
                                        .table = "salesDeliverySearchTouch",
                                        .watched = {"salesDeliveryIsDeleted", "salesDeliverySalesInvoiceId"},
                                        .also = {{.table = "salesDelivery",
                                                  .idColumn = "salesDeliveryId",
                                                  .ownerColumn = "salesDeliveryId",
                                                  .columns = {"salesDeliveryAddress", "salesDeliveryPhone1",
                                                              "salesDeliveryDriverTxt"}}},
                                        .named = {{.table = "salesInvoice",
                                                   .idColumn = "salesInvoiceId",
                                                   .columns = {"salesInvoiceDocumentNo", "salesInvoiceBranchId"},
                                                   .ownerColumn = "salesDeliverySalesInvoiceId"}}};
  return t;
}

}  // namespace

const handler::KeptSearchCount& salesDeliverySearchKeptCount() {
  // The list's conditions, the invoice's split in two: its row is one.
  static const handler::KeptSearchCount k{
      .list = "salesDelivery",
      .touches = &salesDeliverySearchTouches(),
      .counted = "i.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
      .contains =
          "EXISTS (SELECT 1 FROM \"salesInvoice\" ci WHERE ci.\"salesInvoiceId\" = i.\"salesDeliverySalesInvoiceId\" "
          "AND ci.\"salesInvoiceDocumentNo\" CONTAINING CAST(? AS VARCHAR(222))) OR i.\"salesDeliveryAddress\" "
          "CONTAINING CAST(? AS VARCHAR(222)) OR i.\"salesDeliveryPhone1\" CONTAINING CAST(? AS VARCHAR(222)) OR "
          "i.\"salesDeliveryDriverTxt\" CONTAINING CAST(? AS VARCHAR(222))",
      .containsParams = 4,
      .groupCondition =
          "EXISTS (SELECT 1 FROM \"salesInvoice\" gi WHERE gi.\"salesInvoiceId\" = i.\"salesDeliverySalesInvoiceId\" "
          "AND gi.\"salesInvoiceBranchId\" = CAST(? AS BIGINT))"};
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
      {"IX_salesDelivery_scheduledAt_id_desc", "\"salesDeliveryScheduledAt\", \"salesDeliveryId\"", true},
      // The COD variance list: the deliveries of its statuses, newest
      // collection first.
      {"IX_salesDelivery_codStatus", "\"salesDeliveryCodStatus\"", false},
      {"IX_salesDelivery_codAt_id_desc", "\"salesDeliveryCodCollectedAt\", \"salesDeliveryId\"", true}};
  for (const auto& i : kIndexes) {
    db::ensureIndexOncePerDatabase(ctx, db, i.name, "salesDelivery",
                                   fmt::format("CREATE {}INDEX {} ON \"salesDelivery\" ({})",
                                               i.descending ? "DESCENDING " : "", db::quote_ident(i.name), i.columns));
  }
  handler::ensureKeptCount(ctx, db, salesDeliveryKeptCount());
  // Waits for no older writer (a second server starting beside the first):
  // a later settle writes the base, the rows are counted until then.
  handler::ensureKeptCount(ctx, db, salesDeliveryCodVarianceKeptCount(), std::chrono::seconds(0));
  handler::ensureSearchTouches(ctx, db, salesDeliverySearchTouches());
}

const db::TextSearchIndex& salesDeliverySearchIndex() {
  static const db::TextSearchIndex x{.table = "salesDeliverySearchText",
                                     .sources = {{.table = "salesDelivery",
                                                  .idColumn = "salesDeliveryId",
                                                  .ownerColumn = "salesDeliveryId",
                                                  .columns = {"salesDeliveryAddress", "salesDeliveryPhone1",
                                                              "salesDeliveryDriverTxt"}}}};
  return x;
}

void ensureSalesDeliverySearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesDeliverySchema(ctx, db);
  db::ensureTextSearchIndex(ctx, db, salesDeliverySearchIndex());
}

namespace {

// The ids of the deliveries whose own texts the delivery index names, with
// those of the invoices whose texts the invoice list's index names (its
// number among them; the others only widen what the list's conditions
// test), a delivery as often as its texts hold the key. Its two
// parameters, the key twice, come first in the statement's order.
std::string indexedDeliveryIds() {
  const db::TextSearchIndex& own = salesDeliverySearchIndex();
  const db::TextSearchIndex& invoices = salesInvoiceSearchIndex();
  const auto col = [](const db::TextSearchIndex& x, std::string_view c) {
    return db::quote_ident(x.table + std::string(c));
  };
  return fmt::format(
      "SELECT s.{0} AS \"id\" FROM {1} s WHERE s.{2} STARTING WITH UPPER(CAST(? AS VARCHAR({6}))) UNION ALL "
      "SELECT dd.\"salesDeliveryId\" FROM {3} t JOIN \"salesDelivery\" dd ON dd.\"salesDeliverySalesInvoiceId\" = "
      "t.{4} WHERE t.{5} STARTING WITH UPPER(CAST(? AS VARCHAR({6})))",
      col(own, "OwnerId"), db::quote_ident(own.table), col(own, "Text"), db::quote_ident(invoices.table),
      col(invoices, "OwnerId"), col(invoices, "Text"), db::kTextSearchKeyChars);
}

std::string indexedDeliveriesFrom() {
  return " FROM (SELECT DISTINCT x.\"id\" FROM (" + indexedDeliveryIds() +
         ") x) sx JOIN \"salesDelivery\" d ON d.\"salesDeliveryId\" = sx.\"id\"";
}

// Whether the indexes name few enough deliveries for the search (of the
// branch's `rows`) that reading them costs less than testing every one: a
// delivery read through them costs a few tested in turn.
bool indexesNarrowEnough(const core::Context& ctx, db::Tx& tx, const db::Value& key, std::optional<int64_t> rows) {
  const int64_t enough = std::max<int64_t>(rows.value_or(0) / 4, 1000);
  return tx.query_row(ctx, "SELECT COUNT(*) FROM (SELECT FIRST ? x.\"id\" FROM (" + indexedDeliveryIds() + ") x)",
                      {enough, key, key})
             ->get_int64(0) < enough;
}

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
  const std::string plainFrom = " FROM \"salesDelivery\" d";
  const db::Value key = db::textSearchKey(q.Search);
  const std::optional<int64_t> allRows =
      f.searchIndexed ? handler::keptCountTx(ctx, db::Querier(tx), salesDeliveryKeptCount(), {}, countDue)
                      : std::nullopt;
  // Asked only where the total or the page needs it: a search most
  // deliveries match reads a quarter of the index's rows to tell.
  std::optional<bool> narrows;
  const auto indexed = [&] {
    if (!narrows)
      narrows = f.searchIndexed && db::textSearchNarrows(q.Search) && indexesNarrowEnough(ctx, tx, key, allRows);
    return *narrows;
  };
  const auto indexedParams = [&] {
    std::vector<db::Value> p = params;
    if (indexed()) p.insert(p.begin(), 2, key);
    return p;
  };
  // A search the only filter, most deliveries matching: its total kept.
  const bool searchOnly =
      !q.Search.empty() && f.statusIn.empty() && f.status.empty() && f.equal.empty() && !f.from && !f.to;
  const std::optional<int64_t> keptSearch =
      searchOnly
          ? handler::keptSearchCountTx(ctx, tx, salesDeliverySearchKeptCount(), q.Search, &out.searchCountDue, f.branch)
          : std::nullopt;
  const std::optional<int64_t> counted =
      searchOnly && !keptSearch
          ? handler::countedSearchTx(ctx, tx, salesDeliverySearchKeptCount(), q.Search, &out.searchCountDue, f.branch)
          : std::nullopt;
  const std::optional<int64_t> kept = keptSearch ? keptSearch : counted ? counted : keptTotal(ctx, tx, f, q, countDue);
  if (counted) out.searchToKeep = q.Search;
  if (kept) {
    out.total = *kept;
  } else {
    out.total =
        indexed()
            ? tx.query_row(ctx, "SELECT COUNT(*)" + indexedDeliveriesFrom() + where, indexedParams())->get_int64(0)
            : tx.query_row(ctx, "SELECT COUNT(*)" + plainFrom + where, params)->get_int64(0);
    // So is one the indexes do not narrow (a name every invoice holds, but
    // not in its number), however few match: its count read every delivery.
    const bool everyRow =
        f.searchIndexed && !indexed() && handler::searchCanBeKept(salesDeliverySearchKeptCount(), q.Search);
    if (searchOnly &&
        (everyRow || handler::searchCountWorthKeeping(salesDeliverySearchKeptCount(), q.Search, out.total))) {
      out.searchToKeep = q.Search;
      handler::keepCountedSearchTx(ctx, tx, salesDeliverySearchKeptCount(), q.Search, out.total, f.branch);
    }
  }
  http::applyListAll(q, out.total);
  // A search many deliveries match walks down the order's index, each
  // delivery tested in turn, and finds the page after a few; one that few
  // match reads and orders those the indexes name.
  const bool pageHolds = http::listSkip(q) < out.total;
  const bool indexedPage =
      pageHolds && !handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, out.total, allRows) && indexed();

  const std::string sortKey = core::text::to_lower(q.SortBy);
  const char* column = sortKey == "status"        ? "d.\"salesDeliveryStatus\""
                       : sortKey == "scheduledat" ? "d.\"salesDeliveryScheduledAt\""
                                                  : nullptr;
  const char* dir = q.SortDir == "desc" ? " DESC" : " ASC";
  std::string order = " ORDER BY ";
  if (column) order += std::string(column) + dir + ", ";
  order += std::string("d.\"salesDeliveryId\"") + dir;
  std::vector<db::Value> args{static_cast<int64_t>(q.PageSize), http::listSkip(q)};
  const std::vector<db::Value> pageParams = indexedPage ? indexedParams() : params;
  args.insert(args.end(), pageParams.begin(), pageParams.end());
  std::vector<int64_t> ids;
  // Past the last match there is nothing to walk the table for.
  if (pageHolds) {
    for (db::Rows r = tx.query(ctx,
                               "SELECT FIRST ? SKIP ? d.\"salesDeliveryId\"" +
                                   (indexedPage ? indexedDeliveriesFrom() : plainFrom) + where + order,
                               args);
         r.next();)
      ids.push_back(r.get_int64(0));
  }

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
