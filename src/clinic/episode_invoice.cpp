/*
 * Turns a visit episode's approved charges into a posted sales invoice on credit. The prepare step
 * reads the charges and works out the invoice, and the write step inserts it, marks the charges
 * and posts it. writeVisitEpisodeInvoiceTx does all the writing on the caller's transaction, while
 * issueVisitEpisodeInvoice commits a draft first and posts afterwards, so it has to release the
 * charges when the post fails. The charge ids travel with the prepared invoice, and marking them
 * is what shows that another issue took one meanwhile.
 */
#include "clinic/episode_invoice.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "clinic/visit_charges.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;
using nlohmann::json;

// Carries only the code's name; in the functions that catch it, codeOf turns it into the result's
// error text.
[[noreturn]] void refuse(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Null and anything else that is not a number count as 0.
Decimal dec(const json& v) { return v.is_number() ? handler::decimalValue(v) : Decimal(); }

// Lines and ids run in parallel: entry i of both comes from the same charge. The warehouse is that
// of the first stock item that has one, 0 if none does.
struct Billed {
  json lines = json::array();
  std::vector<int64_t> ids;
  int64_t warehouseID = 0;
  Decimal total;  // S: the running net total, to 2 places after each line
};

// The approved lines (of the kind asked) as invoice lines. An insurance
// adjustment and the materials whose stock already left become plain
// charges of the same quantity, price and text, so the invoice neither
// refuses them nor issues their stock again.
Billed approvedChargeLinesAsSI(const json& charges, std::string_view filter) {
  Billed b;
  for (const json& c : charges) {
    if (!core::text::equal_fold(c.value("status", ""), "Approved")) continue;
    const std::string source = core::text::trimmed(c.value("sourceKind", ""));
    // An empty filter takes charges of every source.
    if (!filter.empty() && !core::text::equal_fold(source, filter)) continue;
    std::string kind = core::text::trimmed(c.value("lineKind", ""));
    // A charge left out here adds no id either, so it is not marked and can still be invoiced
    // later.
    if (kind.empty()) continue;
    const bool plain = core::text::equal_fold(kind, "InsuranceAdjustment") ||
                       (core::text::equal_fold(kind, "Item") && core::text::equal_fold(source, "SurgicalCaseMaterial"));
    if (plain) kind = "ManualCharge";
    // The const [] of the JSON library needs its key to exist, so each charge must carry qty,
    // amount, unitPrice, discountAmount, refId, taxId and warehouseId, even if null. A quantity of
    // 0 or less becomes 1, which also keeps the division below from dividing by zero.
    Decimal qty = dec(c["qty"]);
    if (!(qty > Decimal())) qty = Decimal::from_int(1);
    const Decimal amount = dec(c["amount"]);
    Decimal price = dec(c["unitPrice"]);
    // A charge with only an amount gets its unit price from it: 90 for a quantity of 3 gives 30.
    if (price.is_zero() && !amount.is_zero()) price = amount / qty;
    const Decimal discount = dec(c["discountAmount"]);
    json line = {{"lineKind", kind},
                 {"txt", c.value("notes", "")},
                 {"notes", c.value("notes", "")},
                 {"unitTxt", c.value("unitTxt", "")},
                 {"conversionRate", c.value("conversionRate", 1.0) > 0 ? c.value("conversionRate", 1.0) : 1.0},
                 {"qty", qty.to_double()},
                 {"unitPrice", price.to_double()},
                 {"discountPercent", plain ? 0.0 : c.value("discountPercent", 0.0)},
                 {"discountAmount", plain ? 0.0 : discount.to_double()}};
    // A plain line keeps no source, tax or warehouse, so nothing ties it to an item any more.
    if (!c["refId"].is_null() && !plain) line["sourceId"] = c["refId"];
    if (!c["taxId"].is_null() && !plain) line["taxId"] = c["taxId"];
    if (!c["warehouseId"].is_null() && !plain) {
      line["warehouseId"] = c["warehouseId"];
      // Only the first item's warehouse becomes the invoice's; later items still name their own on
      // their line.
      if (b.warehouseID == 0 && core::text::equal_fold(kind, "Item")) b.warehouseID = c["warehouseId"].get<int64_t>();
    }
    // Computed in decimals, and without a discount for a plain line, as on the line itself. Two at
    // 15 less a discount of 5 give 25, and an insurance adjustment of 1 at -10 then brings the
    // total to 15.
    b.total = reception::roundCents(b.total + qty * price - (plain ? Decimal() : discount));
    b.lines.push_back(std::move(line));
    b.ids.push_back(c.value("id", int64_t{0}));
  }
  return b;
}

// Only lines still approved (or pending) are taken: a line another issue
// took meanwhile stops this one.
void markVisitChargesInvoicedTx(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t invoiceID,
                                const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    if (id < 1) continue;
    // Test and claim are one statement, so the row count tells whether this invoice got the
    // charge. A refusal here must keep the transaction from being committed, or an invoice would
    // stand without all its charges.
    const int64_t changed =
        tx.exec(ctx,
                "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Invoiced', "
                "\"visitChargeLineSalesInvoiceId\" = ?, \"visitChargeLineDateTime\" = CURRENT_TIMESTAMP WHERE "
                "\"visitChargeLineId\" = ? AND \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineIsDeleted\" IS "
                "DISTINCT FROM TRUE AND UPPER(TRIM(COALESCE(\"visitChargeLineStatus\", ''))) IN ('APPROVED', 'PENDING')",
                {invoiceID, id, episodeID});
    if (changed == 0) refuse(codes::kChargeAlreadyInvoiced);
  }
}

// Frees only the charges that still carry this invoice's id, so one held by another invoice is
// left alone. If the draft's commit itself failed, no row has the id and nothing changes.
void unmarkVisitChargesAfterFailedPost(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       int64_t episodeID, int64_t invoiceID, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    try {
      db->exec(ctx,
               "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Approved', "
               "\"visitChargeLineSalesInvoiceId\" = NULL, \"visitChargeLineDateTime\" = CURRENT_TIMESTAMP WHERE "
               "\"visitChargeLineId\" = ? AND \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSalesInvoiceId\" = ? "
               "AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
               {id, episodeID, invoiceID});
    } catch (const std::exception& e) {
      // One charge that cannot be freed is logged and the loop goes on to the rest; only the end
      // of the request stops it.
      if (!ctx.err().empty()) throw;
      core::log_warn("episode {}: charge {} kept invoiced after a failed post: {}", episodeID, id, e.what());
    }
  }
}

std::string codeOf(const std::exception& e) { return sales::salesInvoiceWriteClientMessage(&e); }

}  // namespace

// Writes no invoice and reports failure in the result: either the invoice and its charge ids are
// set, or the error is. Only the end of the request is thrown, so callers must look at the invoice
// before using the rest.
reception::PreparedVisitInvoice prepareVisitEpisodeInvoice(const core::Context& ctx,
                                                           const std::shared_ptr<db::Database>& db, int64_t episodeID,
                                                           std::string_view sourceKind, int64_t userID,
                                                           int64_t sessionBranchID) {
  (void)userID;
  reception::PreparedVisitInvoice out;
  out.episodeID = episodeID;
  try {
    ensureVisitEpisodeSchema(ctx, db);
    sales::ensureSalesInvoicePostSchemas(ctx, db);
    if (episodeID < 1 || !handler::fitsIntegerColumn(episodeID)) refuse(codes::kNotFound);
    auto e = db->query_row(ctx,
                           "SELECT COALESCE(\"visitEpisodePatientAccountId\", 0), COALESCE(\"visitEpisodeBranchId\", 0) "
                           "FROM \"visitEpisode\" WHERE \"visitEpisodeId\" = ? AND \"visitEpisodeIsDeleted\" IS "
                           "DISTINCT FROM TRUE",
                           {episodeID});
    if (!e) refuse(codes::kNotFound);
    const int64_t patient = e->get_int64(0);
    if (patient < 1) refuse(codes::kCustomerRequired);
    Billed b = approvedChargeLinesAsSI(listVisitChargeLines(ctx, db, episodeID), core::text::trimmed(sourceKind));
    if (b.ids.empty()) refuse(codes::kNoApprovedCharges);
    // The episode's own branch wins; the session's is used only when the episode has none.
    const int64_t branch = e->get_int64(1) >= 1 ? e->get_int64(1) : sessionBranchID;
    if (branch < 1) refuse(codes::kBranchRequired);
    int64_t currency = 0, credit = 0;
    {
      // Both picks share one read-only transaction. A pick that fails leaves its 0, which is
      // refused below under a code naming what is lacking instead of the raw error.
      db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
      try {
        currency = handler::pickDocumentCurrencyID(ctx, tx, {.branchID = branch});
      } catch (const std::exception&) {
        if (!ctx.err().empty()) throw;
      }
      try {
        credit = handler::pickCreditPaymentMethodID(ctx, tx);
      } catch (const std::exception&) {
        if (!ctx.err().empty()) throw;
      }
      tx.commit();
    }
    if (currency < 1) refuse(codes::kCurrencyRequired);
    if (credit < 1) refuse(codes::kPaymentMethodRequired);
    // Zero and negative totals get different codes: a charge of 100 with an adjustment of -100
    // ends as noApprovedCharges, with -120 as creditOnlyCannotInvoice.
    if (b.total.is_zero()) refuse(codes::kNoApprovedCharges);
    if (b.total < Decimal()) refuse(codes::kCreditOnlyCannotInvoice);
    json body = {{"docDate", core::formatDBTimeRFC3339(handler::wallNowTime())},
                 {"salesChannel", "VisitEpisode"},
                 {"fulfillmentMode", "Immediate"},
                 {"customerId", patient},
                 {"branchId", branch},
                 {"currencyId", currency},
                 {"exchangeRate", 1},
                 {"notes", core::text::trimToVarchar222("Visit episode #" + std::to_string(episodeID))},
                 {"lines", b.lines}};
    if (b.warehouseID > 0) body["warehouseId"] = b.warehouseID;
    // The credit line carries the total the normalisation works out (taxes
    // included), so the lines are normalised once without it.
    const auto bare = sales::SalesInvoiceWriteRequest::fromJSON(body);
    if (!bare) refuse(codes::kInvalidBody);
    const Decimal total = sales::normalizeSalesInvoiceWrite(ctx, db, *bare, 0, true).netTotal;
    body["payLines"] = json::array({{{"paymentMethodId", credit}, {"amount", total.to_double()}}});
    // Parsed again now that the pay line is in the body; the exact total is then put on that first
    // pay line.
    auto req = sales::SalesInvoiceWriteRequest::fromJSON(body);
    if (!req) refuse(codes::kInvalidBody);
    // The total as worked out, not the double the JSON number holds.
    req->payLines.at(0).amount = total;
    out.invoice = sales::normalizeSalesInvoiceWrite(ctx, db, *req, 0, true);
    out.chargeIDs = std::move(b.ids);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // Cleared together, so a failure late in the work leaves no half-filled result.
    out.invoice.reset();
    out.chargeIDs.clear();
    out.error = codeOf(e);
  }
  return out;
}

namespace {

// The invoice goes in first, since its lines, its pay lines and the charge marks all need its id.
// All of it runs on the one transaction given.
int64_t insertVisitEpisodeInvoiceTx(const core::Context& ctx, db::Tx& tx, const reception::PreparedVisitInvoice& p,
                                    int64_t userID) {
  const sales::SalesInvoiceNorm& n = p.invoice.value();
  const sales::InsertedSalesInvoice inv = sales::insertSalesInvoice(ctx, tx, n, userID);
  sales::saveSalesInvoiceLines(ctx, tx, inv.id, n.lines, userID, true);
  sales::saveSalesInvoicePayLines(ctx, tx, inv.id, n.payLines, userID, true);
  markVisitChargesInvoicedTx(ctx, tx, p.episodeID, inv.id, p.chargeIDs);
  return inv.id;
}

}  // namespace

// The post runs on the same transaction, so a failure the caller rolls back takes the invoice and
// the marks with it. It takes neither the episode lock nor the number turn itself, and the commit
// is the caller's.
int64_t writeVisitEpisodeInvoiceTx(const core::Context& ctx, db::Tx& tx, const reception::PreparedVisitInvoice& p,
                                   int64_t userID) {
  // Raises the error prepare stored, so the caller's transaction ends with the original reason.
  if (!p.invoice) refuse(p.error.empty() ? "noApprovedCharges" : p.error);
  const int64_t id = insertVisitEpisodeInvoiceTx(ctx, tx, p, userID);
  sales::postSalesInvoiceByIDTx(ctx, tx, userID, id);
  return id;
}

reception::VisitInvoice issueVisitEpisodeInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                 int64_t episodeID, std::string_view sourceKind, int64_t userID,
                                                 int64_t sessionBranchID) {
  reception::VisitInvoice out;
  const reception::PreparedVisitInvoice p =
      prepareVisitEpisodeInvoice(ctx, db, episodeID, sourceKind, userID, sessionBranchID);
  if (!p.invoice) {
    out.error = p.error;
    return out;
  }
  int64_t draft = 0;
  try {
    // Draft, mark and post of one episode take turns; a second issue built
    // from the same lines finds them taken and writes nothing.
    const db::DatabaseLock held(ctx, db, "visitEpisode", episodeID);
    // Locals end in reverse order: the transaction goes first, then the number turn, then the
    // episode lock. Declared after the transaction, they would be let go before it ended.
    const db::NumberTurn turn(ctx, db, sales::salesInvoiceNumbering(p.invoice->documentNo));
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(handler::kLockedWriteWaitSeconds));
    draft = insertVisitEpisodeInvoiceTx(ctx, tx, p, userID);
    tx.commit();
    // Set only after the commit, so the id names an invoice that exists. When the post then fails,
    // the result carries both this id and an error.
    out.salesInvoiceID = draft;
    sales::postSalesInvoiceByID(ctx, db, userID, draft);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    out.error = codeOf(e);
    // A draft of 0 means the insert did not finish, so no charge was left marked.
    if (draft > 0) unmarkVisitChargesAfterFailedPost(ctx, db, episodeID, draft, p.chargeIDs);
  }
  return out;
}

}  // namespace qorvan::clinic
