// The line and transfer reports: ticket material lines (one per line, or
// their quantities per item), ticket charge lines, the material request
// register and the stock transfers linked to tickets.
#include <span>
#include <string>
#include <vector>

#include "auth/user_identity.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// The line's ticket with or without its live flag; only the request must be
// live.
#define QORVAN_MATERIAL_LINES                                                                                          \
  " FROM \"maintenanceTicketMaterialLine\" l JOIN \"maintenanceTicket\" t ON t.\"maintenanceTicketId\" = "             \
  "l.\"maintenanceTicketMaterialLineMaintenanceTicketId\" JOIN \"maintenanceRequest\" r ON "                           \
  "r.\"maintenanceRequestId\" = t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS " \
  "DISTINCT FROM TRUE"
// Inner joins, unlike the page texts below: a line without a ticket or a live request falls out in
// the join itself, so the dated usage sum that uses this text needs no kLiveRequest. The aliases l
// and r must stay, as the filter's fragments name them.
constexpr std::string_view kMaterialLines = QORVAN_MATERIAL_LINES;
#undef QORVAN_MATERIAL_LINES
// The line pages: the line first, so that the newest page reads down the
// line's descending index, its ticket and request by key; a line without a
// live request is left out by the filter (lineLive).
constexpr std::string_view kMaterialLineFrom =
    " FROM \"maintenanceTicketMaterialLine\" l LEFT JOIN \"maintenanceTicket\" t ON t.\"maintenanceTicketId\" = "
    "l.\"maintenanceTicketMaterialLineMaintenanceTicketId\" LEFT JOIN \"maintenanceRequest\" r ON "
    "r.\"maintenanceRequestId\" = t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS "
    "DISTINCT FROM TRUE LEFT JOIN \"item\" g ON g.\"itemId\" = l.\"maintenanceTicketMaterialLineItemId\"";
// The same shape as kMaterialLineFrom for the charge lines. The request's deleted flag is tested
// in the join, so a deleted request leaves the columns of r NULL and the line still present until
// kLiveRequest drops it. The ticket's own flag is not tested here.
constexpr std::string_view kChargeLineFrom =
    " FROM \"maintenanceTicketChargeLine\" c LEFT JOIN \"maintenanceTicket\" t ON t.\"maintenanceTicketId\" = "
    "c.\"maintenanceTicketChargeLineMaintenanceTicketId\" LEFT JOIN \"maintenanceRequest\" r ON "
    "r.\"maintenanceRequestId\" = t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS "
    "DISTINCT FROM TRUE";
// Starts with " AND", so it can only follow a filter that already holds its base condition. The
// joined key is NULL when the ticket is missing, the request is missing or the request is deleted,
// and one test covers all three. It binds no value, so its place among the fragments does not
// shift the args.
constexpr std::string_view kLiveRequest = " AND r.\"maintenanceRequestId\" IS NOT NULL";

// The lines' descending indexes of the newest pages, once per database.
void ensureLineReportIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Comes first because the indexes below are made on tables this call brings up; CREATE INDEX
  // fails on a table that does not exist.
  maintenanceReportEnsure(ctx, db);
  db::ensureIndexOncePerDatabase(ctx, db, "IX_mtMaterialLine_idDesc", "maintenanceTicketMaterialLine",
                                 "CREATE DESCENDING INDEX \"IX_mtMaterialLine_idDesc\" ON "
                                 "\"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineId\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_mtChargeLine_idDesc", "maintenanceTicketChargeLine",
                                 "CREATE DESCENDING INDEX \"IX_mtChargeLine_idDesc\" ON "
                                 "\"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineId\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_mtMaterialRequest_idDesc", "maintenanceMaterialRequest",
                                 "CREATE DESCENDING INDEX \"IX_mtMaterialRequest_idDesc\" ON "
                                 "\"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestId\")");
}
// The material request first, as the lines (kLiveRequest leaves out those
// without a live request).
const std::string kMaterialRequestFrom =
    " FROM \"maintenanceMaterialRequest\" m LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
    "m.\"maintenanceMaterialRequestMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"user\" tech ON tech.\"userId\" = m.\"maintenanceMaterialRequestTechnicianUserId\"" +
    maintenanceTechnicianEmployeeJoinFor("tech") +
    " LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = m.\"maintenanceMaterialRequestWarehouseId\"";
// Keeps a transfer whose ticket is deleted or missing: tkt and r turn NULL and the receipt number
// is shown empty. With a branch above 0 such a transfer drops out after all, since a NULL branch
// column equals no branch. The request's deleted flag plays no part here.
constexpr std::string_view kTransferFrom =
    " FROM \"stockTransfer\" st LEFT JOIN \"maintenanceTicket\" tkt ON tkt.\"maintenanceTicketId\" = "
    "st.\"stockTransferMaintenanceTicketId\" AND tkt.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN "
    "\"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = tkt.\"maintenanceTicketMaintenanceRequestId\"";

std::string text(const db::Row& r, int i) { return r.opt_string(i).value_or(""); }
// For reply values only: NULL becomes 0 and the decimal is turned into a double as the last step.
// Arithmetic goes through decimal() below, so that a sum or product is not built from doubles.
double number(const db::Row& r, int i) { return r.is_null(i) ? 0.0 : r.get_decimal(i).to_double(); }
core::Decimal decimal(const db::Row& r, int i) { return r.opt_decimal(i).value_or(core::Decimal()); }

// The road of a report paged in the database up to its search: base
// condition, branch, dates.
ReportFilter lineFilter(http::Ctx& c, const handler::Work& w, std::string_view base, std::string_view branchColumn,
                        std::string_view dateColumn, std::string_view statusColumn = {}) {
  // Text and values grow together: the "?" marks are matched to args by position, so each fragment
  // has to be added along with its value. With branch 3 and a status, args starts with 3, then the
  // status, then the dates, and callers may only append after that.
  ReportFilter f;
  f.add(" WHERE ");
  f.add(base);
  maintenanceReportBranchFilter(f, branchColumn, w.branch());
  // Only the material request report passes a status column; for the other reports a status in the
  // query string has no effect. A status of blanks alone is trimmed to "" and filters nothing.
  if (!statusColumn.empty()) {
    const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
    // A text longer than the column holds matches no request.
    if (status.size() > handler::kTextColumnChars) f.add(" AND 1 = 0");
    else if (!status.empty()) f.add(" AND " + std::string(statusColumn) + " = ?", status);
  }
  maintenanceReportApplyReceivedDateFilters(c, dateColumn, f);
  return f;
}

}  // namespace

// Serves two reports. Without usage it lists single lines, paged in the database; with usage it
// builds one row per item whole in memory and pages that. Both share the base, branch and date
// filter, but the search and kLiveRequest are added on the line list alone.
void maintenanceReportMaterialLineQuery(http::Ctx& c, bool usage) {
  handler::Work w(c, handler::Timeout::Report);
  // Runs before the first read because it may create indexes, which the read-only transaction of
  // the report could not do.
  w.ensure(ensureLineReportIndexes);
  http::ListQuery q = http::parseListQuery(c);
  ReportFilter f = lineFilter(c, w, "l.\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE",
                              "r.\"maintenanceRequestBranchId\"", "r.\"maintenanceRequestReceivedAt\"");
  if (usage) {
    // One row per item code and text: each line's quantity in its own
    // unit, summed in the database; no search. The lines are summed per
    // item id first, so that only the few items sort by their texts.
    const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
    // The kept usage is filtered by branch alone, so one date, from or to, is enough to send the
    // report to the lines themselves. Values are trimmed, so a date of blanks counts as absent.
    const bool dated = !param("dateFrom").empty() || !param("dateTo").empty();
    // Filled inside the read and looked at after it. It stays 0 on the dated road, which reads no
    // tally, so no fold follows there.
    int64_t tallyRows = 0;
    const ReportRows rows = w.read([&](db::Tx& tx) {
      ReportRows out;
      if (!dated) {
        // Undated, the kept usage per item says it: an item is there while
        // a line of it is.
        std::vector<db::Value> args;
        // Built apart from f, whose fragments name the aliases l and r that the tally query does
        // not have.
        std::string where;
        if (w.branch() > 0) {
          where = " WHERE \"maintenanceUsageTallyBranchId\" = ?";
          args.emplace_back(w.branch());
        }
        // An item can have several tally rows, so they are summed before x.n > 0 decides whether
        // the item still has lines. Two rows with quantities 4 and 1.5 and line counts 2 and 1
        // give qty 5.5, n 3 and kept 2. The outer grouping then merges item ids that share code
        // and text, and those without an item row under two empty texts.
        db::Rows rs = tx.query(w.ctx(),
                               "SELECT COALESCE(g.\"itemCode\", ''), COALESCE(g.\"itemTxt\", ''), SUM(x.qty), "
                               "SUM(x.kept) FROM (SELECT \"maintenanceUsageTallyItemId\" AS item_id, "
                               "SUM(\"maintenanceUsageTallyQty\") AS qty, SUM(\"maintenanceUsageTallyLines\") AS n, "
                               "COUNT(*) AS kept FROM \"maintenanceUsageTally\"" +
                                   where +
                                   " GROUP BY 1) x LEFT JOIN \"item\" g ON g.\"itemId\" = x.item_id WHERE x.n > 0 "
                                   "GROUP BY 1, 2 ORDER BY 3 DESC",
                               args);
        while (rs.next()) {
          // Adds up the tally rows behind the result, not the items: two result rows standing on 2
          // and 3 tally rows give 5. This is the number compared with kTallyFoldRows below.
          tallyRows += rs.opt_int64(3).value_or(0);
          out.push_back({{"itemCode", text(rs, 0)}, {"itemTxt", text(rs, 1)}, {"qtyTotal", number(rs, 2)}});
        }
        return out;
      }
      // Same columns and order as the undated query, but summed from the lines, with f.where and
      // f.args carrying base, branch and dates. The COALESCE makes an item whose lines all lack a
      // quantity sum to 0 instead of NULL.
      db::Rows rs = tx.query(w.ctx(),
                             "SELECT COALESCE(g.\"itemCode\", ''), COALESCE(g.\"itemTxt\", ''), SUM(x.qty) FROM "
                             "(SELECT l.\"maintenanceTicketMaterialLineItemId\" AS item_id, "
                             "SUM(COALESCE(l.\"maintenanceTicketMaterialLineQty\", 0)) AS qty" +
                                 std::string(kMaterialLines) + f.where +
                                 " GROUP BY 1) x LEFT JOIN \"item\" g ON g.\"itemId\" = x.item_id GROUP BY 1, 2 "
                                 "ORDER BY 3 DESC",
                             f.args);
      while (rs.next())
        out.push_back({{"itemCode", text(rs, 0)}, {"itemTxt", text(rs, 1)}, {"qtyTotal", number(rs, 2)}});
      return out;
    });
    // Handed to the background only once the read has ended, and only when more tally rows were
    // read than kTallyFoldRows; exactly that many starts nothing.
    if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
    maintenanceReportPaginateMaps(c, rows, q);
    return;
  }
  static constexpr std::string_view exprs[] = {"COALESCE(g.\"itemCode\", '')", "COALESCE(g.\"itemTxt\", '')"};
  f.add(kLiveRequest);
  maintenanceReportSearchFilter(f, q.Search, exprs);
  // The lambda below reads these columns by position, 0 to 7, so a column added or moved here must
  // be moved there too. The order by the line's id is what lets the page follow the descending
  // index, and as ids are unique no two rows tie at a page border.
  PagedReport page{
      "l.\"maintenanceTicketMaterialLineId\", l.\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
      "r.\"maintenanceRequestReceiptNo\", g.\"itemCode\", g.\"itemTxt\", l.\"maintenanceTicketMaterialLineQty\", "
      "l.\"maintenanceTicketMaterialLineUnitPrice\", l.\"maintenanceTicketMaterialLineUnitCost\"",
      kMaterialLineFrom, "l.\"maintenanceTicketMaterialLineId\" DESC"};
  // Every live line of a live request, undated and unsearched: the kept
  // usage counts them (its lines of every item).
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  int64_t tallyRows = 0;
  // The kept count knows neither dates nor a search. If this condition let one of them through,
  // the total would count lines that the page filters out.
  if (q.Search.empty() && param("dateFrom").empty() && param("dateTo").empty()) {
    // Runs in the page's own transaction, so total and rows come from the same place. It holds w
    // and tallyRows by reference, which works because the reply below calls it before this
    // function returns.
    page.count = [&w, &tallyRows](db::Tx& tx) {
      const ItemUsages kept = readItemUsageTx(w.ctx(), tx, w.branch());
      tallyRows = kept.rows;
      int64_t n = 0;
      // The total is lines, not items: two items with 3 and 4 lines give 7.
      for (const auto& i : kept.items) n += i.lines;
      return n;
    };
  }
  maintenanceReportPagedReply(c, w, page, f, q,
                              [](const db::Row& r) {
                                return ReportRow{{"id", r.get_int64(0)},      {"ticketId", r.opt_int64(1).value_or(0)},
                                                 {"receiptNo", text(r, 2)},   {"itemCode", text(r, 3)},
                                                 {"itemTxt", text(r, 4)},     {"qty", number(r, 5)},
                                                 {"unitPrice", number(r, 6)}, {"unitCost", number(r, 7)}};
                              },
                              {"unitPrice", "unitCost"});
  // Has to follow the reply, since the count callback sets tallyRows during it. When the callback
  // was not installed the value is still 0.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
}

// Runs the same road as the material line list, over the charge lines: newest line first, with
// branch and dates taken from the ticket's request. The difference is the line total, worked out
// per row instead of being read from a column.
void maintenanceReportChargeLines(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureLineReportIndexes);
  http::ListQuery q = http::parseListQuery(c);
  ReportFilter f = lineFilter(c, w, "c.\"maintenanceTicketChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                              "r.\"maintenanceRequestBranchId\"", "r.\"maintenanceRequestReceivedAt\"");
  static constexpr std::string_view exprs[] = {"COALESCE(c.\"maintenanceTicketChargeLineTxt\", '')",
                                               "COALESCE(r.\"maintenanceRequestReceiptNo\", '')"};
  f.add(kLiveRequest);
  maintenanceReportSearchFilter(f, q.Search, exprs);
  PagedReport page{
      "c.\"maintenanceTicketChargeLineId\", c.\"maintenanceTicketChargeLineMaintenanceTicketId\", "
      "r.\"maintenanceRequestReceiptNo\", c.\"maintenanceTicketChargeLineKind\", c.\"maintenanceTicketChargeLineTxt\", "
      "c.\"maintenanceTicketChargeLineQty\", c.\"maintenanceTicketChargeLineUnitPrice\", "
      "c.\"maintenanceTicketChargeLineDiscountAmount\"",
      kChargeLineFrom, "c.\"maintenanceTicketChargeLineId\" DESC"};
  // Every live line of a live request, undated and unsearched: the kept
  // count of the branch.
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  int64_t tallyRows = 0;
  if (q.Search.empty() && param("dateFrom").empty() && param("dateTo").empty())
    page.count = [&w, &tallyRows](db::Tx& tx) { return chargeLineCountTx(w.ctx(), tx, w.branch(), &tallyRows); };
  // Without cost view the total and the discount go along with the unit price, as the price could
  // be worked out from the total, the discount and the quantity that stays.
  maintenanceReportPagedReply(c, w, page, f, q,
                              [](const db::Row& r) {
                                // In the decimal type: no overflow, rounded half away from zero.
                                const core::Decimal line = decimal(r, 5) * decimal(r, 6) - decimal(r, 7);
                                // A quantity of 3 at 12.50 with a discount of 5 gives a lineTotal
                                // of 32.5. A NULL quantity, price or discount counts as 0, and a
                                // discount above the product gives a negative total.
                                return ReportRow{{"id", r.get_int64(0)},
                                                 {"ticketId", r.opt_int64(1).value_or(0)},
                                                 {"receiptNo", text(r, 2)},
                                                 {"kind", text(r, 3)},
                                                 {"txt", text(r, 4)},
                                                 {"qty", number(r, 5)},
                                                 {"unitPrice", number(r, 6)},
                                                 {"discountAmount", number(r, 7)},
                                                 {"lineTotal", line.to_double()}};
                              },
                              {"unitPrice", "lineTotal", "discountAmount"});
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
}

// Dates filter on the material request's own time, not on when the device's request was received,
// while the branch still comes from the workshop request. Status is compared as free text, so an
// unknown one gives an empty list and no refusal.
void maintenanceReportMaterialRequests(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureLineReportIndexes);
  http::ListQuery q = http::parseListQuery(c);
  ReportFilter f = lineFilter(c, w, "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE",
                              "r.\"maintenanceRequestBranchId\"", "m.\"maintenanceMaterialRequestDateTime\"",
                              "m.\"maintenanceMaterialRequestStatus\"");
  f.add(kLiveRequest);
  static constexpr std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  // The technician label is a single column however long its expression, so the warehouse stays at
  // position 5 and the status at 6 for the lambda below.
  PagedReport page{
      "m.\"maintenanceMaterialRequestId\", m.\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "m.\"maintenanceMaterialRequestMaintenanceTicketId\", r.\"maintenanceRequestReceiptNo\", " +
          maintenanceTechnicianTxtSelectFor("tech") + ", w.\"warehouseTxt\", m.\"maintenanceMaterialRequestStatus\"",
      kMaterialRequestFrom, "m.\"maintenanceMaterialRequestId\" DESC"};
  // Of the branch (and a status), undated and unsearched: the kept count.
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  // Trimmed the same way as in lineFilter, so that the kept count and the page filter on the same
  // text.
  const std::string status = param("status");
  int64_t tallyRows = 0;
  // A status too long for the column is kept away from the tally: its filter already says 1 = 0,
  // and the ordinary count over that filter gives 0.
  if (q.Search.empty() && param("dateFrom").empty() && param("dateTo").empty() &&
      status.size() <= handler::kTextColumnChars) {
    page.count = [&w, &tallyRows, status](db::Tx& tx) {
      std::string where;
      std::vector<db::Value> args;
      if (w.branch() > 0) {
        where += " AND k.\"maintenanceMaterialRequestTallyBranchId\" = ?";
        args.emplace_back(w.branch());
      }
      if (!status.empty()) {
        where += " AND k.\"maintenanceMaterialRequestTallyStatus\" = ?";
        args.emplace_back(status);
      }
      // Each fragment starts with " AND"; substr(4) cuts those four characters from the first one
      // and leaves its blank, so " AND k.x = ?" becomes " WHERE k.x = ?". With neither branch nor
      // status the text stays empty and the whole tally is counted.
      return materialRequestTallyCountTx(w.ctx(), tx, where.empty() ? "" : " WHERE" + where.substr(4), args, &tallyRows);
    };
  }
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    return ReportRow{{"id", r.get_int64(0)},
                     {"requestId", r.opt_int64(1).value_or(0)},
                     {"ticketId", r.opt_int64(2).value_or(0)},
                     {"receiptNo", text(r, 3)},
                     {"technicianTxt", auth::ReadableUsername(text(r, 4))},
                     {"warehouseTxt", text(r, 5)},
                     {"status", text(r, 6)}};
  });
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
}

// Lists the transfers that name a ticket, by the transfer's own date. It has no kept count, so the
// total is counted from the rows, and it therefore has nothing to fold afterwards.
void maintenanceReportTicketStockTransfers(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  http::ListQuery q = http::parseListQuery(c);
  // The COALESCE treats a NULL ticket id like 0, so both mean a transfer without a ticket and are
  // left out. kLiveRequest is not added, which keeps transfers whose ticket has since been deleted
  // when no branch is set.
  ReportFilter f = lineFilter(c, w,
                              "st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE AND "
                              "COALESCE(st.\"stockTransferMaintenanceTicketId\", 0) > 0",
                              "r.\"maintenanceRequestBranchId\"", "st.\"stockTransferDate\"");
  static constexpr std::string_view exprs[] = {"COALESCE(st.\"stockTransferDocumentNo\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  const PagedReport page{
      "st.\"stockTransferId\", st.\"stockTransferDocumentNo\", st.\"stockTransferStatus\", "
      "st.\"stockTransferMaintenanceTicketId\", r.\"maintenanceRequestReceiptNo\"",
      kTransferFrom, "st.\"stockTransferId\" DESC"};
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    return ReportRow{{"id", r.get_int64(0)},
                     {"documentNo", text(r, 1)},
                     {"status", text(r, 2)},
                     {"ticketId", r.opt_int64(3).value_or(0)},
                     {"receiptNo", text(r, 4)}};
  });
}

}  // namespace qorvan::workshop
