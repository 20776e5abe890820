/*
 * Sends a committed sales invoice to its branch's provider and stores the outcome; the claims, the
 * chain turn and the line builders for other documents are here too. The invoice is loaded under
 * its claim, then the branch settings, whose provider picks the ETA or the ZATCA path. Each path
 * writes the e-invoice columns first and the payload second, and ZATCA finally moves the branch's
 * hash chain. A failed load ends the path silently and a failed write is swallowed, so a caller
 * has to read the stored row to learn what happened.
 */
#include "einvoice/server/remote_submit.hpp"

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/eta_client.hpp"
#include "einvoice/server/branch_context.hpp"
#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/zatca_chain.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_phase2.hpp"
#include "sales/invoice_store.hpp"

namespace qorvan::einvoice {
namespace {

using core::Decimal;

using core::text::trimmed;

// A failure gives an empty identity instead of an error, so a claim can still be taken; its key is
// then "|salesInvoice|42", without the database part.
std::string identityOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  try {
    return db::handleIdentity(ctx, db);
  } catch (const std::exception&) {
    return "";
  }
}

// A stored outcome that fails to write leaves the row as it was; the next
// flush or retry sends the document again.
template <typename F>
void quietly(F&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

void submitInvoiceETA(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                      const sales::SalesInvoiceRow& inv, const branchEInvoiceCtx& b) {
  const std::string uuid = trimmed(inv.eInvoiceUuid);
  // Nothing is sent without credentials. The invoice keeps its uuid and QR and goes to "Pending",
  // so a flush finds it again once the branch has them.
  if (b.clientID.empty() || b.clientSecret.empty()) {
    quietly([&] {
      writeEInvoiceColumns(ctx, db, "salesInvoice", inv.id,
                           {"Pending", inv.eInvoiceUuid, inv.eInvoiceQr, "etaCredentialsMissing"});
    });
    return;
  }
  ETADocumentInput doc;
  doc.UUID = uuid;
  // A blank document number is replaced by the uuid, so the provider gets an internal id whenever
  // the invoice has either.
  doc.InternalID = trimmed(inv.documentNo).empty() ? uuid : trimmed(inv.documentNo);
  doc.IssuedAt = eInvoiceIssueTime(inv.docDate);
  doc.IssuerName = b.sellerName;
  doc.IssuerID = b.vatNumber;
  doc.ActivityCode = b.activityCode;
  doc.ReceiverName = inv.customerTxt;
  doc.ReceiverID = loadAccountCompanyTaxNumber(ctx, db, inv.customerId);
  doc.NetTotal = taxExclusiveTotal(inv.netTotal, inv.taxTotal, inv.subtotal, inv.discountTotal).to_double();
  doc.TaxTotal = inv.taxTotal.to_double();
  for (const auto& l : inv.lines) {
    doc.Lines.push_back({.Description = l.txt,
                         .Qty = l.qty.to_double(),
                         .UnitPrice = l.unitPrice.to_double(),
                         .Net = l.lineNet.to_double(),
                         .Tax = l.lineTax.to_double(),
                         .Total = l.lineTotal.to_double(),
                         .TaxPercent = l.taxPercent.to_double(),
                         .ItemCode = FormatETAItemCode(l.code, l.sourceId.value_or(0))});
  }
  const ETASubmitResult r = SubmitETA(ctx, branchETACredentials(b), doc);
  // Order of preference for the QR column: the submission id of a successful send, the text
  // already stored, the uuid.
  std::string qr = trimmed(inv.eInvoiceQr);
  if (qr.empty()) qr = uuid;
  if (r.Succeeded && !r.SubmissionID.empty()) qr = r.SubmissionID;
  quietly([&] {
    // An outcome without a status is stored as "Submitted", which keeps the invoice retryable. The
    // ZATCA path stores "Valid" in that case.
    writeEInvoiceColumns(ctx, db, "salesInvoice", inv.id,
                         {r.Status.empty() ? "Submitted" : r.Status, uuid, qr,
                          eInvoiceErrorText(r.Code, r.Detail, 180)});
  });
  // A separate write, so that a failing payload patch does not cost the status stored above.
  if (!r.DocHash.empty()) {
    quietly([&] { patchSalesInvoiceEInvoicePayload(ctx, db, inv.id, {{"etaDocHash", r.DocHash}, {"phase", 1}}); });
  }
}

void submitInvoiceZatca(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        const sales::SalesInvoiceRow& inv, const branchEInvoiceCtx& b) {
  // Unless phase 2 is required or ready there is no attempt, and the row keeps what the stage
  // stored.
  if (!ZatcaRequirePhase2() && ZatcaPhase2Status() != "ready") return;
  const core::Time issued = eInvoiceIssueTime(inv.docDate);
  // Held until this function returns, past the chain advance at its end. Released earlier, it
  // would let the branch's next invoice read the previous hash before this one has replaced it.
  // Without a turn nothing is sent or written.
  std::optional<ZatcaChainTurn> turn = takeZatcaChainTurn(ctx, db, inv.branchId.value_or(0));
  if (!turn) return;
  const std::string buyerVat = loadAccountCompanyTaxNumber(ctx, db, inv.customerId);
  ZatcaInvoiceInput in = zatcaInputOfSalesInvoice(inv, b, inv.eInvoiceUuid, buyerVat, issued, inv.eInvoiceQr);
  in.ICV = turn->chain.counter;
  in.PIH = turn->chain.previousHash;
  in.Lines = zatcaLinesFromSalesInvoice(inv);
  // Copied now because in is moved into the attempt, while the payload needs the subtype
  // afterwards.
  const std::string subtype = in.Subtype;
  const ZatcaSubmitResult r = AttemptZatcaPhase2(ctx, std::move(in));
  quietly([&] {
    writeEInvoiceColumns(ctx, db, "salesInvoice", inv.id,
                         {r.Status.empty() ? "Valid" : r.Status, inv.eInvoiceUuid,
                          r.Phase2QR.empty() ? inv.eInvoiceQr : r.Phase2QR, eInvoiceErrorText(r.Code, r.Detail, 120)});
  });
  if (!r.InvoiceHash.empty()) {
    quietly([&] {
      patchSalesInvoiceEInvoicePayload(ctx, db, inv.id,
                                       {{"invoiceHash", r.InvoiceHash},
                                        {"ublBytes", r.XMLBytes},
                                        {"phase", 2},
                                        {"phase2Status", ZatcaPhase2Status()},
                                        {"signed", r.Signed},
                                        {"phase2Qr", !r.Phase2QR.empty()},
                                        {"icv", r.ICV},
                                        {"previousHash", r.PIH},
                                        {"invoiceSubtype", subtype},
                                        {"buyerVat", buyerVat}});
    });
  }
  // Only an accepted and signed invoice becomes the previous hash of the next one. After a refusal
  // the next attempt links to the same hash as before, though a reserved counter stays used: 8 is
  // refused, the next takes 9.
  if (r.Accepted && r.Signed && !r.InvoiceHash.empty()) {
    quietly([&] { commitBranchZatcaPih(ctx, db, inv.branchId.value_or(0), r.InvoiceHash); });
  }
}

}  // namespace

std::optional<ZatcaChainTurn> takeZatcaChainTurn(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                 int64_t branchID) {
  ZatcaChainTurn t;
  // The claim comes before the chain is read; the other way round, two attempts of one branch
  // could get the same counter and previous hash.
  t.claim = claimKey(ctx, identityOf(ctx, db) + "|zatcaChain|" + std::to_string(branchID));
  if (!t.claim) return std::nullopt;
  try {
    // Reserving stores the raised counter at once, while loading only computes it and leaves the
    // branch row alone.
    t.chain = shouldReserveZatcaChain() ? reserveBranchZatcaChain(ctx, db, branchID)
                                        : loadBranchZatcaChain(ctx, db, branchID);
  } catch (const std::exception&) {
    t.chain = {1, zatcaInitialPIH()};
  }
  return t;
}

// The key reads identity|kind|id, for example "...|salesInvoice|42". Callers exclude each other
// only if they spell the kind alike, which the flush and retry do by passing the table name.
std::optional<Claim> claimEInvoiceDocument(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           std::string_view kind, int64_t id) {
  return claimKey(ctx, identityOf(ctx, db) + "|" + std::string(kind) + "|" + std::to_string(id));
}

// Code "rejected" with detail " bad VAT " and a limit of 3 gives "rejected:bad". A detail without
// a code is dropped, and the result is empty.
std::string eInvoiceErrorText(std::string_view code, std::string_view detail, size_t maxRunes) {
  const std::string c(code);
  const std::string_view d = core::text::trim_space(detail);
  if (c.empty() || d.empty()) return c;
  return c + ":" + core::text::first_runes(d, maxRunes);
}

// For callers that hold no claim. If none can be had, the row is left untouched.
void remoteSubmitSalesInvoiceEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t invoiceID) {
  if (invoiceID <= 0 || !db) return;
  std::optional<Claim> claim = claimEInvoiceDocument(ctx, db, "salesInvoice", invoiceID);
  if (!claim) return;
  remoteSubmitSalesInvoiceClaimed(ctx, db, invoiceID);
}

void remoteSubmitSalesInvoiceClaimed(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t invoiceID) {
  if (invoiceID <= 0 || !db) return;
  sales::SalesInvoiceRow inv;
  try {
    // Read only now, under the claim, so it shows what an earlier sender of the same invoice has
    // stored.
    inv = sales::loadSalesInvoice(ctx, db, invoiceID);
  } catch (const std::exception&) {
    return;
  }
  if (trimmed(inv.eInvoiceStatus) == "None") return;
  if (inv.branchId.value_or(0) <= 0) return;
  branchEInvoiceCtx b;
  try {
    b = loadBranchEInvoiceCtxDB(ctx, db, *inv.branchId);
  } catch (const std::exception&) {
    return;
  }
  if (b.provider == "ETA") {
    // This stop applies to the ETA alone. A ZATCA invoice goes on to the phase-2 attempt even when
    // it is already "Valid".
    if (trimmed(inv.eInvoiceStatus) == "Valid") return;
    submitInvoiceETA(ctx, db, inv, b);
  } else if (b.provider == "ZATCA") {
    submitInvoiceZatca(ctx, db, inv, b);
  }
}

// The nets add up to exactly N and the taxes to T. With N 100, T 15 and three lines of 30, P is
// 90: the first two get 33.333333 net and 5 tax, and the last gets the remaining 33.333334 and 5.
std::vector<ETALineInput> allocateETALines(Decimal N, Decimal T, const std::vector<AllocatedLineSource>& lines,
                                           std::string_view label) {
  std::vector<ETALineInput> out;
  if (lines.empty()) return out;
  Decimal P;
  for (const auto& l : lines) {
    if (l.lineTotal.micros() > 0) P += l.lineTotal;
  }
  const Decimal n = Decimal::from_int(int64_t(lines.size()));
  const Decimal zero;
  Decimal netSum, taxSum;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    Decimal net, tax;
    if (i + 1 == lines.size()) {
      net = N - netSum;
      tax = T - taxSum;
    } else if (P.micros() > 0 && l.lineTotal.micros() > 0) {
      net = Decimal::sum_of_products_over(l.lineTotal, N, zero, zero, P);
      tax = Decimal::sum_of_products_over(l.lineTotal, T, zero, zero, P);
    } else {
      net = N / n;
      tax = T / n;
    }
    netSum += net;
    taxSum += tax;
    // A quantity of zero or less counts as 1, which also keeps the division for a missing price
    // valid: net 40 at quantity 0 gives 1 at 40.
    const Decimal qty = l.qty.micros() > 0 ? l.qty : Decimal::from_int(1);
    const Decimal price = l.unitPrice.micros() > 0 ? l.unitPrice : net / qty;
    const std::string text = trimmed(l.itemText);
    out.push_back({.Description = text.empty() ? std::string(label) : text,
                   .Qty = qty.to_double(),
                   .UnitPrice = price.to_double(),
                   .Net = net.to_double(),
                   .Tax = tax.to_double(),
                   .Total = (net + tax).to_double(),
                   .TaxPercent = 0,
                   .ItemCode = FormatETAItemCode("", l.itemID > 0 ? l.itemID : 0)});
  }
  return out;
}

// Filled by position, so it depends on the member order of ZatcaLineInput. The line's tax and
// total are not carried over.
std::vector<ZatcaLineInput> zatcaLinesFromETALines(const std::vector<ETALineInput>& lines) {
  std::vector<ZatcaLineInput> out;
  for (const auto& l : lines) out.push_back({l.Description, l.Qty, l.UnitPrice, l.Net, ""});
  return out;
}

// A line without text is described by its code, and failing that by "Item". A missing price is
// worked out from the net: 90 over a quantity of 3 gives 30, a quantity of zero or less counting
// as 1.
std::vector<ZatcaLineInput> zatcaLinesFromSalesInvoice(const sales::SalesInvoiceRow& inv) {
  std::vector<ZatcaLineInput> out;
  for (const auto& l : inv.lines) {
    ZatcaLineInput z;
    z.Description = trimmed(l.txt);
    if (z.Description.empty()) z.Description = trimmed(l.code);
    if (z.Description.empty()) z.Description = "Item";
    const Decimal qty = l.qty.micros() > 0 ? l.qty : Decimal::from_int(1);
    z.Qty = qty.to_double();
    z.UnitPrice = l.unitPrice.micros() > 0 ? l.unitPrice.to_double() : (l.lineNet / qty).to_double();
    z.LineNet = l.lineNet.to_double();
    out.push_back(z);
  }
  return out;
}

}  // namespace qorvan::einvoice
