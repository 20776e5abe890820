/*
 * Carries sales returns and sales debit notes through electronic invoicing in two steps, one code
 * path serving both through CreditEInvoiceKind. On posting, applyCreditDocEInvoiceOnPost works in
 * the caller's transaction: it picks the status, UUID and QR and writes them with a payload.
 * Afterwards the remoteSubmit functions claim the document, reload it and pass it to submitETA or
 * submitZatca, whose outcome is written back to the same columns. The remote step needs the first
 * to have run, since a document with status empty or None is skipped. Its failed loads and
 * write-backs are not reported to the caller.
 */
#include "einvoice/server/credit_einvoice.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/eta_client.hpp"
#include "einvoice/server/branch_context.hpp"
#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/remote_submit.hpp"
#include "einvoice/zatca_phase2.hpp"

namespace qorvan::einvoice {
namespace {

using core::Decimal;

using core::text::trimmed;

// Each write gets its own call, so a failed one does not keep the next from running.
template <typename F>
void quietly(F&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

// The trimmed text of a live row by id; "" for none or any failure.
std::string liveText(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id) {
  try {
    auto r = tx.query_row(ctx, sql, {id});
    return r ? trimmed(r->get_string(0)) : "";
  } catch (const std::exception&) {
    return "";
  }
}

// Serves both steps; the chain counter, the previous hash and the lines are left for submitZatca
// to add.
ZatcaInvoiceInput zatcaInput(const CreditEInvoiceKind& k, const sales::CreditDocRow& d, const branchEInvoiceCtx& b,
                             const CreditDocEInvoiceCtx& x, const std::string& uuid, const core::Time& issued,
                             const std::string& qr) {
  ZatcaInvoiceInput in =
      zatcaInputBase(b, uuid, d.documentNo, x.buyerName, x.buyerVat, issued, x.taxExclusiveTotal, d.taxTotal, qr);
  in.TypeCode = std::string(k.typeCode);
  in.BillingReferenceID = x.billingReference;
  in.LineLabel = std::string(k.label);
  return in;
}

std::vector<ETALineInput> allocatedLines(const CreditEInvoiceKind& k, Decimal taxExclusive,
                                         const sales::CreditDocRow& d) {
  // Sorts pointers, not rows, so the document stays untouched; going by id makes the line order
  // the same however the rows were loaded. The pointers hold only while d.lines is not changed.
  std::vector<const sales::CreditDocLineRow*> lines;
  for (const auto& l : d.lines) lines.push_back(&l);
  std::stable_sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::vector<AllocatedLineSource> src;
  for (const auto* l : lines) src.push_back({l->lineTotal, l->qty, l->unitPrice, l->itemTxt, l->itemId.value_or(0)});
  return allocateETALines(taxExclusive, d.taxTotal, src, k.label);
}

void submitETA(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditEInvoiceKind& k,
               const sales::CreditDocRow& d, const branchEInvoiceCtx& b) {
  const std::string table(k.doc.table);
  const std::string uuid = trimmed(d.eInvoiceUuid), storedQr = trimmed(d.eInvoiceQr);
  // Without credentials no exchange is tried: the document is left Pending with its stored UUID
  // and QR, so a later call can still send it.
  if (b.clientID.empty() || b.clientSecret.empty()) {
    quietly([&] { writeEInvoiceColumns(ctx, db, table, d.id, {"Pending", uuid, storedQr, "etaCredentialsMissing"}); });
    return;
  }
  const CreditDocEInvoiceCtx x =
      table == "salesReturn" ? loadSalesReturnEInvoiceCtx(ctx, db, d) : loadSalesDebitNoteEInvoiceCtx(ctx, db, d);
  ETADocumentInput doc;
  doc.UUID = uuid;
  doc.InternalID = trimmed(d.documentNo).empty() ? uuid : trimmed(d.documentNo);
  doc.IssuedAt = zatcaNowUTC();
  doc.IssuerName = b.sellerName;
  doc.IssuerID = b.vatNumber;
  doc.ActivityCode = b.activityCode;
  doc.ReceiverName = x.buyerName;
  doc.ReceiverID = x.buyerVat;
  doc.NetTotal = x.taxExclusiveTotal.to_double();
  doc.TaxTotal = d.taxTotal.to_double();
  doc.Lines = allocatedLines(k, x.taxExclusiveTotal, d);
  doc.DocumentType = std::string(k.etaType);
  doc.ReferenceInternalID = x.billingReference;
  const ETASubmitResult r = SubmitETA(ctx, branchETACredentials(b), doc);
  // The QR column takes the submission id after a success, else keeps what is stored, else holds
  // the UUID.
  std::string qr = storedQr.empty() ? uuid : storedQr;
  if (r.Succeeded && !r.SubmissionID.empty()) qr = r.SubmissionID;
  quietly([&] {
    writeEInvoiceColumns(ctx, db, table, d.id,
                         {r.Status.empty() ? "Submitted" : r.Status, uuid, qr,
                          eInvoiceErrorText(r.Code, r.Detail, 180)});
  });
  nlohmann::json keys{{"documentType", k.etaType}, {"billingReferenceId", x.billingReference}, {"phase", 1}};
  if (!r.DocHash.empty()) keys["etaDocHash"] = r.DocHash;
  quietly([&] { patchEInvoicePayload(ctx, db, table, d.id, keys); });
}

void submitZatca(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditEInvoiceKind& k,
                 const sales::CreditDocRow& d, const branchEInvoiceCtx& b) {
  // Nothing is sent unless phase 2 is either required or ready. When it is required but not ready
  // the attempt still goes ahead, and its result is recorded.
  if (!ZatcaRequirePhase2() && ZatcaPhase2Status() != "ready") return;
  const std::string table(k.doc.table);
  const CreditDocEInvoiceCtx x =
      table == "salesReturn" ? loadSalesReturnEInvoiceCtx(ctx, db, d) : loadSalesDebitNoteEInvoiceCtx(ctx, db, d);
  // A credit or debit note has to name its invoice; without that number the function returns
  // before taking a turn, so the chain is not held up.
  if (x.billingReference.empty()) return;
  const core::Time issued = zatcaNowUTC();
  // The counter and previous hash come from this turn, and the turn stays in scope until the
  // function returns, past the commit of the new hash. Letting it go earlier would allow another
  // document of the branch to build on the same previous hash.
  std::optional<ZatcaChainTurn> turn = takeZatcaChainTurn(ctx, db, d.branchId.value_or(0));
  if (!turn) return;
  const std::string uuid = trimmed(d.eInvoiceUuid), storedQr = trimmed(d.eInvoiceQr);
  ZatcaInvoiceInput in = zatcaInput(k, d, b, x, uuid, issued, storedQr);
  in.ICV = turn->chain.counter;
  in.PIH = turn->chain.previousHash;
  in.Lines = zatcaLinesFromETALines(allocatedLines(k, x.taxExclusiveTotal, d));
  const ZatcaSubmitResult r = AttemptZatcaPhase2(ctx, std::move(in));
  quietly([&] {
    writeEInvoiceColumns(ctx, db, table, d.id,
                         {r.Status.empty() ? "Valid" : r.Status, uuid, r.Phase2QR.empty() ? storedQr : r.Phase2QR,
                          eInvoiceErrorText(r.Code, r.Detail, 120)});
  });
  if (!r.InvoiceHash.empty()) {
    quietly([&] {
      patchEInvoicePayload(ctx, db, table, d.id,
                           {{"invoiceHash", r.InvoiceHash},
                            {"ublBytes", r.XMLBytes},
                            {"phase", 2},
                            {"signed", r.Signed},
                            {"icv", r.ICV},
                            {"previousHash", r.PIH},
                            {"documentTypeCode", k.typeCode},
                            {"billingReferenceId", x.billingReference}});
    });
  }
  // The branch's chain moves on only for a document that was accepted and signed and has a hash;
  // after a refusal the stored hash stays, so the next document links to the last one committed.
  if (r.Accepted && r.Signed && !r.InvoiceHash.empty()) {
    quietly([&] { commitBranchZatcaPih(ctx, db, d.branchId.value_or(0), r.InvoiceHash); });
  }
}

CreditDocEInvoiceCtx ctxOnPool(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               const sales::CreditDocRow& d) {
  // If the read fails, the amount still comes from the document itself, while the buyer and
  // billing reference keep their defaults. For ZATCA the empty reference then ends the attempt in
  // submitZatca.
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return loadCreditDocEInvoiceCtx(ctx, tx, d);
  } catch (const std::exception&) {
    CreditDocEInvoiceCtx x;
    x.document = &d;
    x.taxExclusiveTotal = taxExclusiveTotal(d.netTotal, d.taxTotal, d.subtotal, d.discountTotal);
    return x;
  }
}

}  // namespace

// Built on the first call and shared afterwards, so references to it stay valid. After the
// document kind come the type code, the ETA letter, the line label and the note for a missing
// billing reference.
const CreditEInvoiceKind& salesReturnEInvoiceKind() {
  static const CreditEInvoiceKind k{sales::salesReturnKind(), "381", "C", "Sales return",
                                    "zatcaCreditNoteBillingReferenceMissing"};
  return k;
}
const CreditEInvoiceKind& salesDebitNoteEInvoiceKind() {
  static const CreditEInvoiceKind k{sales::salesDebitNoteKind(), "383", "D", "Debit note",
                                    "zatcaDebitNoteBillingReferenceMissing"};
  return k;
}

CreditDocEInvoiceCtx loadCreditDocEInvoiceCtx(const core::Context& ctx, db::Tx& tx, const sales::CreditDocRow& d) {
  CreditDocEInvoiceCtx x;
  // Only the address is kept, so d must outlive the returned context.
  x.document = &d;
  x.taxExclusiveTotal = taxExclusiveTotal(d.netTotal, d.taxTotal, d.subtotal, d.discountTotal);
  if (d.customerId.value_or(0) > 0) {
    const std::string name = liveText(ctx, tx,
                                      "SELECT COALESCE(\"accountTxt\", '') FROM \"account\" WHERE \"accountId\" = ? "
                                      "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                                      *d.customerId);
    if (!name.empty()) x.buyerName = name;
    x.buyerVat = loadAccountCompanyTaxNumber(ctx, &tx, d.customerId);
  }
  if (d.originalSalesInvoiceId.value_or(0) > 0) {
    // The reference is the original invoice's document number, not its id; it stays empty when
    // that invoice is deleted or has no number.
    x.billingReference = liveText(ctx, tx,
                                  "SELECT COALESCE(\"salesInvoiceDocumentNo\", '') FROM \"salesInvoice\" "
                                  "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                                  *d.originalSalesInvoiceId);
  }
  return x;
}

salesReturnEInvoiceCtx loadSalesReturnEInvoiceCtx(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                  const sales::SalesReturnRow& d) {
  return ctxOnPool(ctx, db, d);
}
salesDebitNoteEInvoiceCtx loadSalesDebitNoteEInvoiceCtx(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db,
                                                        const sales::SalesDebitNoteRow& d) {
  return ctxOnPool(ctx, db, d);
}

// Only prepares and stores; sending is left to the remote step, so posting does not wait for an
// authority's reply.
void applyCreditDocEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const CreditEInvoiceKind& k,
                                  const sales::CreditDocRow& d) {
  const std::optional<branchEInvoiceCtx> found = stageBranchContext(ctx, tx, d.branchId);
  if (!found) return;
  const branchEInvoiceCtx& b = *found;
  const CreditDocEInvoiceCtx x = loadCreditDocEInvoiceCtx(ctx, tx, d);
  const core::Time issued = zatcaNowUTC();
  std::string uuid = trimmed(d.eInvoiceUuid);
  // A UUID already stored is used again, so posting anew keeps the document's identity.
  if (uuid.empty()) uuid = newEInvoiceUUID();
  nlohmann::json payload{{"billingReferenceId", x.billingReference},
                         {"builtAt", core::formatDBTimeRFC3339(issued)},
                         {"documentNo", trimmed(d.documentNo)},
                         {"documentTypeCode", k.typeCode},
                         {"environment", b.environment},
                         {"netTotal", x.taxExclusiveTotal.to_double()},
                         {"provider", b.provider},
                         {"taxTotal", d.taxTotal.to_double()},
                         {"uuid", uuid}};
  EInvoiceColumns c{.uuid = uuid};
  // For ZATCA the checks run from seller to reference, so a document lacking both a seller VAT
  // number and a reference is noted as zatcaSellerOrVatMissing. Such a refusal is a stored status,
  // not an exception, and the posting goes on.
  if (b.provider == "ETA") {
    c = etaStageColumns(b, uuid);
  } else if (b.sellerName.empty() || b.vatNumber.empty()) {
    c.status = "Rejected";
    c.note = "zatcaSellerOrVatMissing";
  } else if (x.billingReference.empty()) {
    c.status = "Rejected";
    c.note = std::string(k.billingNote);
  } else {
    c.qr =
        zatcaPhase1QRBase64(b.sellerName, b.vatNumber, issued, x.taxExclusiveTotal.to_double(), d.taxTotal.to_double());
    try {
      ZatcaUBLDocument doc = BuildZatcaSimplifiedUBL(zatcaInput(k, d, b, x, uuid, issued, c.qr));
      payload["invoiceHash"] = doc.InvoiceHash;
      payload["phase"] = 1;
      payload["ublBytes"] = int64_t(doc.XML.size());
    } catch (const std::exception&) {
      // A document that cannot be built leaves the payload without its keys.
    }
    c.status = "Valid";
  }
  // The replace handler matters: by default dump throws on text that is not valid UTF-8, and here
  // that would leave the function and reach the posting caller. Bad bytes become the replacement
  // character instead.
  writeEInvoiceStageTx(ctx, tx, k.doc.table, d.id, c,
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void applySalesReturnEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesReturnRow& d) {
  applyCreditDocEInvoiceOnPost(ctx, tx, salesReturnEInvoiceKind(), d);
}
void applySalesDebitNoteEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesDebitNoteRow& d) {
  applyCreditDocEInvoiceOnPost(ctx, tx, salesDebitNoteEInvoiceKind(), d);
}

std::vector<ETALineInput> buildSalesReturnETALines(Decimal taxExclusive, const sales::SalesReturnRow& d) {
  return allocatedLines(salesReturnEInvoiceKind(), taxExclusive, d);
}
std::vector<ETALineInput> buildSalesDebitNoteETALines(Decimal taxExclusive, const sales::SalesDebitNoteRow& d) {
  return allocatedLines(salesDebitNoteEInvoiceKind(), taxExclusive, d);
}
// Goes through the ETA lines, so both authorities' lines share one allocation of the totals.
std::vector<ZatcaLineInput> zatcaLinesFromSalesReturn(Decimal taxExclusive, const sales::SalesReturnRow& d) {
  return zatcaLinesFromETALines(buildSalesReturnETALines(taxExclusive, d));
}
std::vector<ZatcaLineInput> zatcaLinesFromSalesDebitNote(Decimal taxExclusive, const sales::SalesDebitNoteRow& d) {
  return zatcaLinesFromETALines(buildSalesDebitNoteETALines(taxExclusive, d));
}

void patchSalesReturnEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                     const nlohmann::json& keys) {
  patchEInvoicePayload(ctx, db, "salesReturn", id, keys);
}
void patchSalesDebitNoteEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                        const nlohmann::json& keys) {
  patchEInvoicePayload(ctx, db, "salesDebitNote", id, keys);
}

// The caller must hold the claim on the document, as this takes none itself; the row is read
// afresh here, so a status written by the previous holder is seen.
void remoteSubmitCreditDocClaimed(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const CreditEInvoiceKind& k, int64_t id) {
  if (id <= 0 || !db) return;
  const bool isReturn = k.doc.table == "salesReturn";
  quietly([&] {
    if (isReturn) sales::ensureSalesReturnEInvoiceColumns(ctx, db);
    else sales::ensureSalesDebitNoteEInvoiceColumns(ctx, db);
  });
  sales::CreditDocRow d;
  try {
    d = isReturn ? sales::loadSalesReturn(ctx, db, id) : sales::loadSalesDebitNote(ctx, db, id);
  } catch (const std::exception&) {
    return;
  }
  const std::string status = trimmed(d.eInvoiceStatus);
  if (status.empty() || status == "None") return;
  if (d.branchId.value_or(0) <= 0) return;
  branchEInvoiceCtx b;
  try {
    b = loadBranchEInvoiceCtxDB(ctx, db, *d.branchId);
  } catch (const std::exception&) {
    return;
  }
  if (b.provider == "ETA") {
    // Valid ends it for ETA only. Under ZATCA the posting step already writes Valid for a document
    // that has just its phase 1 QR, so that status must still go on to phase 2.
    if (status == "Valid") return;
    submitETA(ctx, db, k, d, b);
  } else if (b.provider == "ZATCA") {
    submitZatca(ctx, db, k, d, b);
  }
}

void remoteSubmitSalesReturnEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  if (id <= 0 || !db) return;
  // The claim lives as long as the if statement, so it covers the whole submission; without a
  // claim nothing is sent.
  if (auto claim = claimEInvoiceDocument(ctx, db, "salesReturn", id)) {
    remoteSubmitCreditDocClaimed(ctx, db, salesReturnEInvoiceKind(), id);
  }
}
void remoteSubmitSalesDebitNoteEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  if (id <= 0 || !db) return;
  if (auto claim = claimEInvoiceDocument(ctx, db, "salesDebitNote", id)) {
    remoteSubmitCreditDocClaimed(ctx, db, salesDebitNoteEInvoiceKind(), id);
  }
}

}  // namespace qorvan::einvoice
