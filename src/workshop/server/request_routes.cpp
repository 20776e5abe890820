/*
 * Answers the HTTP calls on workshop repair requests, from listing, intake and editing to
 * cancelling, quote confirmation and deposit refunds. A handler checks what it can of the path and
 * body, opens a handler::Work, has the needed schemas ensured, and then does its database work in
 * lambdas run as read or write transactions. Refusals are thrown as core::Error, so one thrown
 * inside a write leaves nothing of that write behind. The request's status, its estimate and its
 * three deposit figures (taken, refunded, applied) are the shared state: they decide which later
 * edit, cancel or refund is still allowed. Writes test the state first, and several repeat the
 * test in the UPDATE's condition.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "masters/records.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "purchases/documents.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/credit_docs.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/return_post.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_transfer_links.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_kind.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/guarantee.hpp"
#include "workshop/server/list_page.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/rules.hpp"
#include "workshop/server/schema.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "workshop/server/codes.hpp"
#include "sales/workshop_marks/states.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// An absent parameter and one holding only blanks both come back as an empty string, so callers
// need a single empty() test.
std::string queryText(const http::Ctx& c, std::string_view key) {
  return core::text::trimmed(c.req().query_param(key).value_or(""));
}

// The path id above 0, else 400 with the route's code.
int64_t requestPathID(const http::Ctx& c, const char* code) {
  // Text that is not a number, 0 and negative ids are all refused here, but there is no upper
  // bound: an id too large for the integer column passes, and the quote confirmation and the
  // refund test for that themselves before they bind it.
  const auto v = core::text::parse_int64(core::text::trimmed(c.param("id")));
  if (!v || *v < 1) throw core::Error::refusal(400, code);
  return *v;
}

// Text that makes the parser throw is treated like no time at all, so a malformed date never
// refuses the request. On create, receivedAt then falls back to the current time, while
// expectedDeliveryAt is simply passed on as unset.
std::optional<core::CivilTime> readTime(std::string_view text) {
  try {
    if (auto t = core::parseOptionalTimestamp(text)) return core::LocalCivil(*t);
  } catch (const core::Error&) {
  }
  return std::nullopt;
}

// Two steps can fail, the JSON parse and the conversion to the typed body, and both end in the
// same kInvalidBody. The create and update handlers call this before opening a Work, so a bad body
// costs no database access.
MaintenanceRequestWrite requestBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<MaintenanceRequestWrite> w;
  // When the parse failed, w stays empty, which lets the one check below cover both failures.
  if (j) w = MaintenanceRequestWrite::fromJSON(*j);
  if (!w) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*w);
}

// The kind must match "OnSite" exactly, letter case included, once trimmed; an address of blanks
// counts as none.
bool onSiteWithoutAddress(const MaintenanceRequestWrite& w) {
  return core::text::trimmed(w.serviceLocationKind) == "OnSite" && core::text::trimmed(w.visitAddress).empty();
}

// The lambda fixes the voucher kind, because ensure calls its argument with only a context and a
// database. The update and the refund both go through here.
void ensureVoucherTables(const handler::Work& w) {
  w.ensure(org::ensureCurrencySchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    vouchers::ensureVoucherSchema(ctx, db, vouchers::kPaymentVoucher);
  });
}

// The request is copied because hiding the costs must change the reply alone. A user without the
// cost right therefore sees 0 where a figure is stored, and UpdateMaintenanceRequest has to allow
// for that 0 coming back.
OJ readReply(const http::Ctx& c, const MaintenanceRequestRead& r) {
  OJ req = r.request;
  if (!maintenanceCostViewAllowed(c)) zeroMaintenanceCostFields(req, true);
  return OJ{{"status", "ok"},
            {"maintenanceRequest", req},
            {"accessoryTxtIds", r.accessoryTxtIds},
            {"accessories", r.accessories}};
}

// Builds the filter text and its parameters side by side, takes the total from the kept tally
// where that can answer, and then reads one page of rows. Both list routes share it; the history
// flag only makes the customerDeviceId parameter compulsory.
void listRequests(http::Ctx& c, bool history) {
  http::ListQuery q = http::parseListQuery(c);
  const std::string deviceText = queryText(c, "customerDeviceId");
  if (history && deviceText.empty()) throw core::Error::refusal(codes::kCustomerDeviceRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(ensureMaintenanceReportTallies);
  // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is null, which a plain comparison
  // with FALSE would drop.
  std::string where = " WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE";
  // Values are bound by position, so each "?" added to the filter needs its value pushed here in
  // the same order.
  std::vector<db::Value> params;
  // With no branch above 0 the condition is left out and requests of all branches are listed.
  if (w.branch() > 0) {
    where += " AND r.\"maintenanceRequestBranchId\" = ?";
    params.emplace_back(w.branch());
  }
  bool byDevice = false;
  if (const auto d = core::text::parse_int64(deviceText); d && *d >= 1) {
    byDevice = true;
    where += " AND r.\"maintenanceRequestCustomerDeviceId\" = ?";
    // An id beyond the column's range is bound as 0 instead of being dropped. The device condition
    // stays in the query, whereas leaving it out would list the requests of every device.
    params.emplace_back(handler::fitsIntegerColumn(*d) ? *d : int64_t{0});
  }
  std::vector<std::string> statuses;
  const std::string statusText = queryText(c, "status");
  // Splits the text at commas. For "Received,,Cancelled" (19 characters) the first comma is at 8,
  // the next at 9, which gives an empty piece, and from 10 no comma is found, so min turns npos
  // into 19 and the last piece is "Cancelled". Then at becomes 20 and the loop ends.
  for (size_t at = 0; at <= statusText.size();) {
    const size_t comma = std::min(statusText.find(',', at), statusText.size());
    std::string s = core::text::trimmed(std::string_view(statusText).substr(at, comma - at));
    // Empty pieces from doubled or trailing commas are skipped, so "," alone sets no status
    // filter.
    if (!s.empty()) statuses.push_back(std::move(s));
    at = comma + 1;
  }
  // The guard is needed because an empty list would produce "IN ()", which is not valid SQL.
  if (!statuses.empty()) {
    where += " AND r.\"maintenanceRequestStatus\" IN (";
    for (size_t i = 0; i < statuses.size(); ++i) {
      where += i ? ", ?" : "?";
      // A status longer than the text column still pushes a value, which keeps the number of
      // parameters equal to the number of placeholders. Such a status also switches off the kept
      // tally further down.
      params.emplace_back(statuses[i].size() > handler::kTextColumnChars ? std::string() : statuses[i]);
    }
    where += ")";
  }
  // These expressions name the aliases c, d and co, which exist only in the joined FROM text. That
  // is why a search must use from, while the other filters, naming r alone, can use lean.
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"r.\"maintenanceRequestReceiptNo\"", "c.\"accountTxt\"",
                                                 "d.\"customerDeviceSerial\"",
                                                 "COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\")",
                                                 "d.\"customerDeviceModel\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  // This text has to begin with exactly the characters of lean, because the paged query cuts
  // lean.size() characters off its front to get the joins alone. The deleted test on the invoice
  // sits in the ON clause, so a request whose repair invoice was deleted stays in the list, only
  // without a document number.
  static const std::string from =
      " FROM \"maintenanceRequest\" r " + std::string(kMaintenanceRequestPartyJoinsSQL) +
      "LEFT JOIN \"salesInvoice\" rsi ON rsi.\"salesInvoiceId\" = r.\"maintenanceRequestRepairSalesInvoiceId\" AND "
      "rsi.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
  // Without a search the filters read the request alone.
  static const std::string lean = " FROM \"maintenanceRequest\" r";
  // Looked up once for the whole list and then applied to each row.
  const bool costs = maintenanceCostViewAllowed(c);
  OJ items = OJ::array();
  // tallyRows stays 0 when the tally is not asked, and then no fold is started after the read.
  int64_t total = 0, tallyRows = 0;
  w.read([&](db::Tx& tx) {
    // The count of statuses in the branch is the kept tally's.
    std::optional<int64_t> kept;
    // The tally is asked only by branch and status, so a search or a device filter rules it out.
    // An empty status list passes all_of and asks for the branch's total. When kept stays empty,
    // the page helper gets no ready count.
    if (q.Search.empty() && !byDevice && std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) {
          return s.size() <= handler::kTextColumnChars;
        }))
      kept = statusTallyCountTx(w.ctx(), tx, kTallyRequests, w.branch(), statuses, &tallyRows);
    // Counting needs the joins only when a search names their columns, hence the choice between
    // lean and from.
    const auto page = workshopListPage(w.ctx(), tx, (q.Search.empty() ? lean : from) + where, params, q, total, kept);
    // Without a page the rows are not queried, and the reply carries the empty array together with
    // the total.
    if (!page) return;
    // The row reader below uses these columns by number, 0 to 18. A column added or moved here
    // means renumbering there.
    static const std::string select =
        "SELECT r.\"maintenanceRequestId\", r.\"maintenanceRequestSeq\", r.\"maintenanceRequestReceiptNo\", "
        "r.\"maintenanceRequestCustomerId\", c.\"accountTxt\", r.\"maintenanceRequestCustomerDeviceId\", "
        "d.\"customerDeviceSerial\", COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\"), d.\"customerDeviceModel\", "
        "r.\"maintenanceRequestReceivedAt\", r.\"maintenanceRequestDeliveredAt\", r.\"maintenanceRequestStatus\", "
        "r.\"maintenanceRequestBranchId\", r.\"maintenanceRequestDepositAmount\", r.\"maintenanceRequestEstimatedCost\", "
        "r.\"maintenanceRequestDepositAppliedAmount\", r.\"maintenanceRequestDepositSalesInvoiceId\", "
        "r.\"maintenanceRequestRepairSalesInvoiceId\", rsi.\"salesInvoiceDocumentNo\"";
    // The text must end in the same direction as dir, since the paged query strips dir.size()
    // characters from its end to get the bare sort expression.
    const std::string order = maintenanceRequestListOrder(q);
    // Anything other than exactly "desc" sorts ascending.
    const std::string dir = q.SortDir == "desc" ? " DESC" : " ASC";
    // An order of the request's own columns: the page's ids come from the
    // request alone, and only its rows join the party, device and invoice.
    const bool byIds = q.Search.empty() && order.find("c.") == std::string::npos;
    // One status of the branch, newest or oldest first: the ids come down
    // the (branch, status, id) index, which the filter holds fixed but for
    // the id (named once, last, as the index has it).
    // By id alone the key is named once: twice, the order no longer matches
    // the index and every request is sorted.
    const bool byId = order == "r.\"maintenanceRequestId\"" + dir;
    // For example, descending by id with branch 3 and one status gives branch DESC, status DESC,
    // id DESC once the id is appended. By id with no branch, or with two statuses, only id DESC
    // remains. By another column, that column comes first and the id settles ties.
    const std::string idsOrder =
        w.branch() > 0 && statuses.size() == 1 && byId
            ? "r.\"maintenanceRequestBranchId\"" + dir + ", r.\"maintenanceRequestStatus\"" + dir + ", "
        : byId ? ""
               : order + ", ";
    // In the paged form the inner query picks the ids and carries the sort value along as
    // pageOrder. The outer query must sort again, because a join does not promise to keep the
    // order of its input. The id as last key keeps requests with equal sort values in a fixed
    // order, so that none is repeated or skipped between pages. In this form the two page
    // parameters stand before the filter's, in the other form after them, which is why the
    // parameter lists differ.
    const std::string sql =
        byIds ? select +
                    fmt::format(
                        " FROM (SELECT FIRST ? SKIP ? r.\"maintenanceRequestId\" AS \"pageId\", {} AS "
                        "\"pageOrder\"",
                        order.substr(0, order.size() - dir.size())) +
                    lean + where + " ORDER BY " + idsOrder + "r.\"maintenanceRequestId\"" + dir +
                    ") p JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = p.\"pageId\"" +
                    from.substr(lean.size()) + " ORDER BY p.\"pageOrder\"" + dir + ", r.\"maintenanceRequestId\"" + dir
              : select + from + where + " ORDER BY " + order + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY";
    // The page's size and skip bound, so that every page shares one
    // prepared statement; no parameter comes before them.
    db::Rows rows = tx.query(w.ctx(), sql, byIds ? org::listPageParams(q, params) : *page);
    // A null text column reaches the client as an empty string, never as JSON null.
    const auto txt = [&](int i) { return rows.opt_string(i).value_or(""); };
    // The column is read as local time and written as RFC 3339; a null time becomes an empty
    // string.
    const auto time = [&](int i) {
      return rows.is_null(i) ? std::string() : core::formatDBTimeRFC3339(core::TimeFromLocal(rows.get_time(i)));
    };
    // A null amount reads as 0.0. The decimal is turned into a double only for the JSON output;
    // nothing is calculated with it here.
    const auto amount = [&](int i) { return rows.is_null(i) ? 0.0 : rows.get_decimal(i).to_double(); };
    // A link that is null, 0 or negative becomes JSON null, so the client can tell "no invoice"
    // from an id. The customer, device and branch ids use 0 for that instead.
    const auto id = [&](int i) {
      const auto v = rows.opt_int64(i);
      return v && *v > 0 ? OJ(*v) : OJ(nullptr);
    };
    while (rows.next()) {
      OJ row{{"id", rows.get_int64(0)},
             {"seq", rows.opt_int64(1).value_or(0)},
             {"receiptNo", txt(2)},
             {"customerId", rows.opt_int64(3).value_or(0)},
             {"customerTxt", txt(4)},
             {"customerDeviceId", rows.opt_int64(5).value_or(0)},
             {"customerDeviceLabel", formatCustomerDeviceLabel(txt(6), txt(7), txt(8))},
             {"receivedAt", time(9)},
             {"deliveredAt", time(10)},
             {"status", txt(11)},
             {"branchId", rows.opt_int64(12).value_or(0)},
             {"depositAmount", amount(13)},
             {"estimatedCost", amount(14)},
             {"depositAppliedAmount", amount(15)},
             {"depositSalesInvoiceId", id(16)},
             {"repairSalesInvoiceId", id(17)},
             {"repairSalesInvoiceDocumentNo", txt(18)}};
      // Runs on the finished row, so the figures are hidden whichever columns they came from.
      if (!costs) zeroMaintenanceCostFields(row, false);
      items.push_back(std::move(row));
    }
  });
  // The fold is handed to the app's background work once the read is over, so the list does not
  // wait for it.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  c.json_text(200, workshopListReply(std::move(items), total, q));
}

}  // namespace

// Answers the branch's greatest sequence plus one: with 41 as the greatest, seq is 42 and the
// receipt number is formed from it. Nothing is stored or reserved, so two callers can be shown the
// same number; the binding one is given by the insert in CreateMaintenanceRequest.
void SuggestMaintenanceRequestReceiptNo(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  // The sequence is counted per branch, so there is no answer without one.
  if (w.branch() < 1) throw core::Error::refusal(codes::kBranchRequired);
  const int64_t seq = w.read([&](db::Tx& tx) { return greatestMaintenanceRequestSeq(w.ctx(), tx, w.branch()); }) + 1;
  c.json_text(200, OJ{{"status", "ok"}, {"seq", seq}, {"receiptNo", maintenanceReceiptNo(seq)}}.dump());
}

void ListMaintenanceRequests(http::Ctx& c) { listRequests(c, false); }
void ListMaintenanceRequestHistory(http::Ctx& c) { listRequests(c, true); }

// Loads the request first and checks the branch afterwards, as the branch is known only from the
// loaded record. A request of a branch the caller may not use is thus refused after the not-found
// test.
void GetMaintenanceRequest(http::Ctx& c) {
  const int64_t id = requestPathID(c, "invalidId");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    vouchers::ensureVoucherSchema(ctx, db, vouchers::kPaymentVoucher);
  });
  w.ensure(sales::ensureSalesInvoiceSchema);
  const auto r = w.read([&](db::Tx& tx) { return loadMaintenanceRequestByID(w.ctx(), tx, id); });
  if (!r) throw core::Error::refusal(codes::kNotFound);
  refuseOtherBranchRequest(w.branch(), r->request.value("branchId", int64_t{0}));
  c.json_text(200, readReply(c, *r).dump());
}

// Takes in a repair request and, with a deposit, posts the deposit's sales invoice in the same
// transaction, so neither can exist without the other. Body checks come first, then the check that
// the device belongs to the customer, then the number turns and the write.
void CreateMaintenanceRequest(http::Ctx& c) {
  MaintenanceRequestWrite b = requestBody(c);
  if (b.customerId < 1) throw core::Error::refusal(codes::kCustomerRequired);
  if (b.customerDeviceId < 1) throw core::Error::refusal(codes::kCustomerDeviceRequired);
  if (onSiteWithoutAddress(b)) throw core::Error::refusal(codes::kVisitAddressRequired);
  // Everything about the invoice hangs on this flag; an amount of 0 means a plain intake.
  const bool deposit = b.depositAmount.micros() > 0;
  // The warranty is recognised by the flag or by the kind's name in any letter case, so sending
  // just one of the two is enough to have a deposit refused.
  if (deposit) {
    const std::string kind = core::text::trimmed(b.warrantyKind);
    if (b.isAgentWarranty || core::text::equal_fold(kind, "AgentWarranty") ||
        core::text::equal_fold(kind, "ShopWarranty"))
      throw core::Error::refusal(codes::kDepositNotAllowedForWarranty);
    // The write below dereferences paymentMethodId without a further test and relies on this
    // refusal.
    if (b.paymentMethodId.value_or(0) < 1) throw core::Error::refusal(codes::kPaymentMethodRequired);
  }
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(ensureMaintenanceDepositInvoiceSchemas);
  w.read([&](db::Tx& tx) {
    asRule([&] { validateCustomerDeviceBelongsToCustomer(w.ctx(), tx, b.customerDeviceId, b.customerId); });
  });
  if (w.branch() < 1) throw core::Error::refusal(codes::kBranchRequired);
  const int64_t user = w.user().ID;
  const core::CivilTime now = purchases::nowCivil();
  // An absent or unreadable time of receipt becomes the moment of the call.
  const core::CivilTime receivedAt = readTime(b.receivedAt).value_or(now);
  const auto expectedAt = readTime(b.expectedDeliveryAt);
  InsertedMaintenanceRequest made;
  int64_t invoice = 0;
  // The branch's receipt number, then the deposit invoice's, under their turns.
  const db::NumberTurn receipts(w.ctx(), w.db(), {"maintenanceRequest", w.branch()});
  // Both turns are locals of the handler, not of the lambda, so they outlast the transaction and
  // any rerun of it. Declared inside, they would end before the commit. The deposit flag goes
  // along because an intake without a deposit makes no invoice number.
  const db::NumberTurn invoices(w.ctx(), w.db(), {"salesInvoice", 0, deposit});
  // The lambda may run more than once, so whatever it leaves in outer variables must be set afresh
  // on each run.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Clears an invoice id left by an earlier run that was rolled back.
    invoice = 0;
    // The deposit's reads and refusals come before the receipt number: the
    // other intakes pass over a number tried until its transaction ends, so
    // a refusal after it could leave the number unused.
    std::optional<sales::SalesInvoiceNorm> depositInvoice;
    if (deposit) {
      depositInvoice = asRule([&] {
        return prepareMaintenanceDepositSalesInvoiceTx(w.ctx(), w.db(), tx, w.branch(), b.customerId, b.depositAmount,
                                                       *b.paymentMethodId, &b.collect);
      });
    }
    // The insert supplies the id and the receipt number that the accessories, the invoice and the
    // reply all use.
    made = asRule([&] { return insertMaintenanceRequestTx(w.ctx(), tx, w.branch(), user, b, receivedAt, expectedAt); });
    insertMaintenanceRequestAccessoriesTx(w.ctx(), tx, made.id, b.accessoryTxtIds, user);
    if (!depositInvoice) return;
    // The invoice was prepared before the receipt number existed, so the number is put in now,
    // ahead of the post.
    nameMaintenanceDepositReceipt(*depositInvoice, made.receiptNo);
    invoice = asRule([&] { return postMaintenanceSalesInvoiceTx(w.ctx(), w.db(), tx, *depositInvoice, user); });
    // Links the invoice back to the request. The cancel and the refund find the deposit's invoice
    // through this column, and the refund refuses a request where it is not above 0.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestDepositSalesInvoiceId\" = ? WHERE "
            "\"maintenanceRequestId\" = ?",
            {invoice, made.id});
  });
  OJ out{{"status", "ok"}, {"id", made.id}, {"receiptNo", made.receiptNo}};
  // The key is left out altogether when no invoice was made.
  if (invoice > 0) out["depositSalesInvoiceId"] = invoice;
  // Looked up after the commit: a guarantee still running on the device only adds a warning to the
  // reply and does not stop the intake.
  const auto hint =
      w.read([&](db::Tx& tx) { return lookupActiveRepairGuaranteeForDevice(w.ctx(), tx, b.customerDeviceId, made.id); });
  if (hint)
    out["warnings"] =
        OJ::array({{{"code", "priorGuaranteeActive"}, {"ticketId", hint->ticketId}, {"endsAt", hint->endsAt}}});
  c.json_text(201, out.dump());
}

// Edits a request that is still in status Received. The stored record is read as a gate, the
// refusals follow, then one guarded UPDATE and the replacement of the accessories, all in one
// transaction. The customer cannot be changed here: the body's customerId is not used.
void UpdateMaintenanceRequest(http::Ctx& c) {
  const int64_t id = requestPathID(c, "invalidId");
  MaintenanceRequestWrite b = requestBody(c);
  if (b.customerDeviceId < 1) throw core::Error::refusal(codes::kCustomerDeviceRequired);
  if (onSiteWithoutAddress(b)) throw core::Error::refusal(codes::kVisitAddressRequired);
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  ensureVoucherTables(w);
  const int64_t user = w.user().ID;
  // The two rights act differently: without adjust a changed estimate on a confirmed quote is
  // refused, while without changeWarranty a sent override reason is ignored and the stored one
  // kept.
  const bool adjust = auth::OperationAllowed(w.user(), "maintenance.invoice.adjust");
  const bool changeWarranty = auth::OperationAllowed(w.user(), "maintenance.request.changeWarranty");
  // Costs read as 0 for this user: the 0 he sends back (or leaves out) is not
  // his estimate; another figure is, and meets the quote lock.
  const bool costs = maintenanceCostViewAllowed(c);
  const auto expectedAt = readTime(b.expectedDeliveryAt);
  w.write([&](db::Tx& tx) {
    const auto gate = loadMaintenanceRequestEditGate(w.ctx(), tx, id);
    if (!gate) throw core::Error::refusal(codes::kNotFound);
    // Must come before the quote lock. With 150 stored, a user who cannot see costs sends 0, gets
    // 150 put back, and passes the lock as unchanged; if he sends 200, it counts as a new
    // estimate.
    if (!costs && b.estimatedCost.micros() == 0) b.estimatedCost = gate->EstimatedCost;
    refuseOtherBranchRequest(w.branch(), loadMaintenanceRequestBranchID(w.ctx(), tx, id).value_or(0));
    // Ignores letter case and outer blanks, as the UPDATE's own status condition does.
    if (!core::text::equal_fold(core::text::trimmed(gate->Status), "Received"))
      throw core::Error::refusal(codes::kRequestNotEditable);
    // Checked against the stored customer, so the device can only be swapped for another one of
    // the same customer.
    asRule([&] { validateCustomerDeviceBelongsToCustomer(w.ctx(), tx, b.customerDeviceId, gate->CustomerID); });
    // Once the quote is confirmed, any difference in the estimate needs the adjust right; the
    // other fields stay editable.
    if (gate->QuoteConfirmed && !(b.estimatedCost == gate->EstimatedCost) && !adjust)
      throw core::Error::refusal(codes::kQuoteLocked);
    const std::string reason = changeWarranty ? core::text::trimmed(b.warrantyOverrideReason)
                                              : core::text::trimmed(gate->WarrantyOverrideReason);
    const std::string location = core::text::trimmed(b.serviceLocationKind);
    // Blank optional texts are stored as null, so clearing a field in the form clears the column.
    // The service location is the exception: blank becomes "InShop".
    const auto opt = [](const std::string& s) {
      std::string t = core::text::trimmed(s);
      return t.empty() ? db::Value() : db::Value(std::move(t));
    };
    // The status condition holds the edit to a request still at the counter.
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestContractEntityId\" = ?, "
                "\"maintenanceRequestIsAgentWarranty\" = ?, \"maintenanceRequestWarrantyKind\" = ?, "
                "\"maintenanceRequestWarrantyOverrideReason\" = ?, \"maintenanceRequestServiceLocationKind\" = ?, "
                "\"maintenanceRequestVisitAddress\" = ?, \"maintenanceRequestCustomerDeviceId\" = ?, "
                "\"maintenanceRequestExecutionPriority\" = ?, \"maintenanceRequestProblemDescription\" = ?, "
                "\"maintenanceRequestIntakeConditionNote\" = ?, \"maintenanceRequestEstimatedCost\" = ?, "
                "\"maintenanceRequestExpectedDeliveryAt\" = ?, \"maintenanceRequestAdditionalNotes\" = ?, "
                "\"maintenanceRequestUserId\" = ?, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE "
                "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
                "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) = 'RECEIVED'",
                {b.contractEntityId.value_or(0) > 0 ? db::Value(*b.contractEntityId) : db::Value(), b.isAgentWarranty,
                 opt(b.warrantyKind), reason.empty() ? db::Value() : db::Value(reason),
                 location.empty() ? std::string("InShop") : location, opt(b.visitAddress), b.customerDeviceId,
                 opt(b.executionPriority), opt(b.problemDescription), opt(b.intakeConditionNote), b.estimatedCost,
                 db::Value(expectedAt), opt(b.additionalNotes), handler::writerID(user), id});
    // No row changed means that the request left Received or was deleted after the gate was read.
    if (n == 0) throw core::Error::refusal(codes::kRequestNotEditable);
    // The accessories are replaced as a whole: the current rows are marked deleted and the sent
    // list is inserted anew, so an empty list leaves none. The order matters, because marking
    // after the insert would also hit the new rows.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequestAccessory\" SET \"maintenanceRequestAccessoryIsDeleted\" = TRUE, "
            "\"maintenanceRequestAccessoryUserId\" = ?, \"maintenanceRequestAccessoryDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"maintenanceRequestAccessoryMaintenanceRequestId\" = ? AND "
            "\"maintenanceRequestAccessoryIsDeleted\" IS DISTINCT FROM TRUE",
            {handler::writerID(user), id});
    insertMaintenanceRequestAccessoriesTx(w.ctx(), tx, id, b.accessoryTxtIds, user);
  });
  // Read again after the commit, so that the reply shows the stored values and not the body's.
  const auto r = w.read([&](db::Tx& tx) { return loadMaintenanceRequestByID(w.ctx(), tx, id); });
  if (!r) throw core::Error::refusal(codes::kNotFound);
  c.json_text(200, readReply(c, *r).dump());
}

// Cancels a request for a stated reason, provided its status allows it and no part of an invoiced
// deposit is still held. Status, reason, time and user are written by one UPDATE.
void CancelMaintenanceRequest(http::Ctx& c) {
  const int64_t id = requestPathID(c, "invalidId");
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::string reason;
  if (!j || !j->is_object() || !handler::readText(*j, "cancelReason", reason))
    throw core::Error::refusal(codes::kInvalidBody);
  // Trimmed before the empty test, so a reason of blanks is refused, and bounded in length to suit
  // the column.
  reason = core::text::trimToVarchar222(reason);
  if (reason.empty()) throw core::Error::refusal(codes::kCancelReasonRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  const db::Value user = handler::writerID(w.user().ID);
  w.write([&](db::Tx& tx) {
    const auto status = maintenanceRequestStatusForUpdate(w.ctx(), tx, id);
    if (!status) throw core::Error::refusal(codes::kNotFound);
    refuseOtherBranchRequest(w.branch(), loadMaintenanceRequestBranchID(w.ctx(), tx, id).value_or(0));
    // Tested ahead of the general rule so that a repeated cancel is answered with its own code.
    if (core::text::equal_fold(*status, "Cancelled")) throw core::Error::refusal(codes::kAlreadyCancelled);
    // The same kCancel action supplies this check, the UPDATE's guard and the target status, so
    // the three stay in step when the allowed states change.
    if (!states::repair_request::mayTake(states::repair_request::kCancel, *status))
      throw core::Error::refusal(codes::kRequestNotCancellable);
    // A cancelled request takes no refund: a deposit still held goes back
    // to the customer before the cancel, or it would stay revenue.
    const auto held = tx.query_row(
        w.ctx(),
        "SELECT COALESCE(\"maintenanceRequestDepositSalesInvoiceId\", 0), "
        "COALESCE(\"maintenanceRequestDepositAmount\", 0) - COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0) - "
        "COALESCE(\"maintenanceRequestDepositAppliedAmount\", 0) FROM \"maintenanceRequest\" WHERE "
        "\"maintenanceRequestId\" = ?",
        {id});
    // Held is the deposit less what was refunded and what was applied to an invoice. With 100
    // taken, 40 refunded and 30 applied, 30 is still held and the cancel is refused; with 60
    // applied it is 0 and the cancel goes on.
    if (held && held->get_int64(0) > 0 && held->get_decimal(1).micros() > 0)
      throw core::Error::refusal(codes::kDepositRefundBeforeCancel);
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                "\"maintenanceRequestCancelReason\" = ?, \"maintenanceRequestCancelledAt\" = CURRENT_TIMESTAMP, "
                "\"maintenanceRequestCancelledByUserId\" = ?, \"maintenanceRequestUserId\" = ?, "
                "\"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" = ? AND "
                "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND " +
                    states::repair_request::fromGuardSQL(states::repair_request::kCancel),
                {std::string(states::repair_request::targetOf(states::repair_request::kCancel)), reason, user, user,
                 id});
    // The guard in the UPDATE found the request deleted or in a state that no longer allows the
    // cancel.
    if (n == 0) throw core::Error::refusal(codes::kRequestNotCancellable);
  });
  c.json(200, {{"status", "ok"}});
}

// Records who confirmed the quote and when, once per request. From then on
// UpdateMaintenanceRequest keeps the estimate locked for users without the adjust right.
void ConfirmMaintenanceQuote(http::Ctx& c) {
  const int64_t id = requestPathID(c, "notFound");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave4Schema);
  const db::Value user = handler::writerID(w.user().ID);
  w.write([&](db::Tx& tx) {
    // An id the integer column cannot hold belongs to no request, so it is answered as not found
    // before it reaches the query.
    if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
    auto r =
        tx.query_row(w.ctx(),
                     "SELECT COALESCE(\"maintenanceRequestStatus\", ''), \"maintenanceRequestQuoteConfirmedAt\", "
                     "COALESCE(\"maintenanceRequestEstimatedCost\", 0), COALESCE(\"maintenanceRequestBranchId\", 0) "
                     "FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                     "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                     {id});
    if (!r) throw core::Error::refusal(codes::kNotFound);
    refuseOtherBranchRequest(w.branch(), r->get_int64(3));
    if (!r->is_null(1)) throw core::Error::refusal(codes::kQuoteAlreadyConfirmed);
    const std::string status(core::trim_space(r->get_string(0)));
    if (status != states::repair_request::kReceived && status != states::repair_request::kInRepair)
      throw core::Error::refusal(codes::kQuoteNotConfirmable);
    // Confirming fixes the estimate, so there must be a figure above 0 to fix.
    if (r->get_decimal(2).micros() <= 0) throw core::Error::refusal(codes::kEstimatedCostRequired);
    const int64_t n = tx.exec(w.ctx(),
                              "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestQuoteConfirmedAt\" = "
                              "CURRENT_TIMESTAMP, \"maintenanceRequestQuoteConfirmedByUserId\" = ?, "
                              "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND "
                              "\"maintenanceRequestQuoteConfirmedAt\" IS NULL",
                              {user, user, id});
    // The UPDATE asks for a null confirmation time. If two calls both pass the test above, the
    // later one changes no row and ends here, and the first user's name and time stay.
    if (n == 0) throw core::Error::refusal(codes::kQuoteAlreadyConfirmed);
  });
  c.json(200, {{"status", "ok"}});
}

// Pays back all or part of the deposit that is still held. In one transaction it posts a return on
// the deposit's invoice, then a payment voucher for the same amount, and then raises the refunded
// total on the request.
void RefundMaintenanceDeposit(http::Ctx& c) {
  const int64_t id = requestPathID(c, "notFound");
  // An empty body is read as an empty object, so it is not refused as unparsable JSON.
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body.empty() ? std::string("{}") : c.req().body);
  std::optional<core::Decimal> amountIn;
  std::optional<int64_t> method;
  banking::operationalPayCollectDetails collect;
  bool ok = j && j->is_object() && handler::readDecimal(*j, "amount", amountIn) &&
            handler::readInteger(*j, "paymentMethodId", method);
  if (ok) {
    if (auto it = j->find("collect"); it != j->end() && !it->is_null()) {
      // Wraps the collect part under its own key and runs it through the request's parser, so
      // payment details follow the same rules here as on intake. When it is absent or null,
      // collect keeps its defaults.
      const auto parsed = MaintenanceRequestWrite::fromJSON(nlohmann::json{{"collect", *it}});
      ok = parsed.has_value();
      if (parsed) collect = parsed->collect;
    }
  }
  if (!ok) throw core::Error::refusal(codes::kDataError);
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceWave4Schema);
  ensureVoucherTables(w);
  w.ensure(sales::ensureSalesInvoiceSchema);
  // The return of the deposit invoice and what its post reads.
  w.ensure(sales::ensureSalesReturnSchema);
  w.ensure(purchases::ensurePurchaseInvoiceSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  w.ensure(org::ensureBranchSchema);
  const int64_t user = w.user().ID;
  // Kept outside the lambda for the reply; a rerun overwrites it.
  std::pair<int64_t, std::string> voucher;
  // One transaction from the request's lock to its raised totals: a second
  // refund waits and then sees what this one paid. The return's and the
  // voucher's numbers are made under their turns.
  const db::NumberTurn returnNumbers(w.ctx(), w.db(), {"salesReturn"});
  const db::NumberTurn voucherNumbers(w.ctx(), w.db(), {vouchers::kPaymentVoucher.table});
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
    // The lock clause holds the row until the transaction ends, so the deposit figures read here
    // cannot change before the totals are raised.
    auto r = tx.query_row(
        w.ctx(),
        "SELECT \"maintenanceRequestCustomerId\", COALESCE(\"maintenanceRequestReceiptNo\", ''), "
        "COALESCE(\"maintenanceRequestDepositAmount\", 0), COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0), "
        "COALESCE(\"maintenanceRequestDepositAppliedAmount\", 0), COALESCE(\"maintenanceRequestDepositSalesInvoiceId\", "
        "0), COALESCE(\"maintenanceRequestStatus\", ''), COALESCE(\"maintenanceRequestBranchId\", 0) FROM "
        "\"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT "
        "FROM TRUE WITH LOCK",
        {id});
    if (!r) throw core::Error::refusal(codes::kNotFound);
    refuseOtherBranchRequest(w.branch(), r->get_int64(7));
    // The counterpart of the cancel's rule: a cancel is refused while deposit money is held, and a
    // cancelled request takes no refund.
    if (core::text::equal_fold(core::text::trimmed(r->get_string(6)), "Cancelled"))
      throw core::Error::refusal(codes::kDepositRefundNotAllowed);
    const core::Decimal deposit = r->get_decimal(2);
    // Both are required, since the refund is posted as a return of that very invoice.
    if (r->get_int64(5) <= 0 || deposit.micros() <= 0) throw core::Error::refusal(codes::kDepositNotRefundable);
    // With 100 taken, 30 refunded and 50 applied, 20 is available.
    const core::Decimal available = deposit - r->get_decimal(3) - r->get_decimal(4);
    if (available.micros() <= 0) throw core::Error::refusal(codes::kDepositNothingToRefund);
    core::Decimal amount = amountIn.value_or(core::Decimal());
    // An amount left out, 0 or negative means the whole remainder, 20 in that example.
    if (amount.micros() <= 0) amount = available;
    // One micro of excess is let through: with 20000000 micros available, 20000001 passes and
    // 20000002 is refused.
    if (amount.micros() > available.micros() + 1) throw core::Error::refusal(codes::kDepositRefundExceedsAvailable);
    // Makes the dereference of method in the voucher call below valid.
    if (method.value_or(0) < 1) throw core::Error::refusal(codes::kPaymentMethodRequired);
    // The deposit's revenue is given back by a return of its invoice, which
    // leaves the amount owed on the customer's card; the voucher pays that.
    asRule([&] {
      sales::postAmountReturnTx(w.ctx(), tx,
                                {.invoiceID = r->get_int64(5),
                                 .customerID = r->opt_int64(0).value_or(0),
                                 .branchID = w.branch(),
                                 .userID = user,
                                 .text = core::text::trimToVarchar222("Maintenance deposit refund " +
                                                                      core::text::trimmed(r->get_string(1))),
                                 .amount = amount});
    });
    // Uses the same amount as the return, so that what the return leaves owed to the customer is
    // what the voucher pays out.
    voucher = asRule([&] {
      return createPostedMaintenanceDepositRefundPVTx(w.ctx(), w.db(), tx, w.branch(), user, r->opt_int64(0).value_or(0),
                                                      *method, r->get_string(1), &collect, amount);
    });
    // Adding the amount here is what lowers the next call's remainder: 30 refunded plus 20 makes
    // 50, and 100 - 50 - 50 leaves nothing to refund. Should this statement fail, the return and
    // the voucher are rolled back with it.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestDepositRefundedAmount\" = "
            "COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0) + ?, \"maintenanceRequestDepositRefundCount\" = "
            "COALESCE(\"maintenanceRequestDepositRefundCount\", 0) + 1, "
            "\"maintenanceRequestLastDepositRefundPaymentVoucherId\" = ?, \"maintenanceRequestUserId\" = ? WHERE "
            "\"maintenanceRequestId\" = ?",
            {amount, voucher.first, handler::writerID(user), id});
  });
  c.json_text(
      200,
      OJ{{"status", "ok"}, {"paymentVoucherId", voucher.first}, {"paymentVoucherDocumentNo", voucher.second}}.dump());
}

}  // namespace qorvan::workshop
