/*
 * Builds the core module from two static tables, one of code suggestion routes and one of document
 * indexes. coreModule copies the routes into the module, derives one access right from each copied
 * row and registers the index step for warm-up. The lookup functions hand out views and pointers
 * into the same static tables, so their results stay valid while the program runs.
 */
#include "handler/core_module.hpp"

#include <array>
#include <vector>

#include "handler/package_tables.hpp"

namespace qorvan::handler {
namespace {

// Read when suggestionTable first runs, so that call must come after this file's namespace-level
// objects are initialised.
const std::vector<std::string> kExamFieldTokens = {"hospital.admit", "clinic.doctor"};

const std::vector<CodeSuggestion>& suggestionTable() {
  // The rows below refer to these entries by position and keep their addresses, which is why the
  // array is static and declared first. Position 13, for example, is "bed" with BED. Inserting an
  // entry in the middle shifts the later positions and would pair routes with the wrong tables;
  // appending one also needs a larger array size.
  static const std::array<PrefixedCodeSpec, 19> codeEntries = {
      codeSpec("accountCard", "AC"),       codeSpec("bank", "BNK"),
      codeSpec("warehouse", "WH"),         codeSpec("branch", "BR"),
      codeSpec("department", "DEP"),       codeSpec("diningTable", "DT"),
      codeSpec("diningFloor", "DF"),       codeSpec("workShift", "WS"),
      codeSpec("printType", "PT"),         codeSpec("productionCenter", "PC"),
      codeSpec("printer", "PRN"),          codeSpec("examVitalField", "VIT"),
      codeSpec("examDynamicField", "DYN"), codeSpec("bed", "BED"),
      codeSpec("bloodBankUnit", "BB"),     codeSpec("carePackage", "PKG"),
      codeSpec("posCampaign", "PCM"),      codeSpec("deliveryZone", "DZ"),
      codeSpec("building", "BLD"),
  };
  // The last column holds the extra checks of a route. An empty list leaves only the signed-in
  // rule that coreModule adds, while the beds route also requires "hospital.admit".
  static const std::vector<CodeSuggestion> rows = {
      {"/account-cards/suggest-code", &codeEntries[0], {}},
      {"/banks/suggest-code", &codeEntries[1], {}},
      {"/warehouses/suggest-code", &codeEntries[2], {}},
      {"/branches/suggest-code", &codeEntries[3], {}},
      {"/departments/suggest-code", &codeEntries[4], {}},
      {"/dining-tables/suggest-code", &codeEntries[5], {RequireSessionBranch()}},
      {"/dining-floors/suggest-code", &codeEntries[6], {RequireSessionBranch()}},
      {"/work-shifts/suggest-code", &codeEntries[7], {}},
      {"/print-types/suggest-code", &codeEntries[8], {}},
      {"/production-centers/suggest-code", &codeEntries[9], {RequireSessionBranch()}},
      {"/printers/suggest-code", &codeEntries[10], {RequireSessionBranch()}},
      {"/exam-vital-fields/suggest-code", &codeEntries[11], {RequireAnyPermission(kExamFieldTokens)}},
      {"/exam-dynamic-fields/suggest-code", &codeEntries[12], {RequireAnyPermission(kExamFieldTokens)}},
      {"/beds/suggest-code", &codeEntries[13], {RequirePermission("hospital.admit")}},
      {"/blood-bank-units/suggest-code", &codeEntries[14], {RequirePermission("hospital.admit")}},
      {"/care-packages/suggest-code", &codeEntries[15], {RequirePermission("hospital.admit")}},
      {"/pos/campaigns/suggest-code", &codeEntries[16], {RequirePermission("ops.settings")}},
      {"/delivery-zones/suggest-code", &codeEntries[17], {}},
      {"/buildings/suggest-code", &codeEntries[18], {}},
  };
  return rows;
}

// A nullptr second column means an index on one column. Line tables are indexed by the id of their
// document, which serves reading a document's lines. The two-column indexes lead with the date, so
// they serve date ranges, with or without a branch, but help little for a branch alone. Date and
// date-time are separate columns and need separate indexes.
constexpr db::QueryIndex kDocumentQueryIndexes[] = {
    {"IX_salesInvoiceLine_salesInvoiceId", "salesInvoiceLine", {"salesInvoiceId", nullptr}},
    {"IX_purchaseInvoiceLine_purchaseInvoiceId", "purchaseInvoiceLine", {"purchaseInvoiceId", nullptr}},
    {"IX_journalEntryLine_journalEntryId", "journalEntryLine", {"journalEntryId", nullptr}},
    {"IX_stockTransferLine_stockTransferId", "stockTransferLine", {"stockTransferId", nullptr}},
    {"IX_stockAdjustmentLine_stockAdjustmentId", "stockAdjustmentLine", {"stockAdjustmentId", nullptr}},
    {"IX_stockIssueReceiptLine_stockIssueReceiptId", "stockIssueReceiptLine", {"stockIssueReceiptId", nullptr}},
    {"IX_stockTakeLine_stockTakeId", "stockTakeLine", {"stockTakeId", nullptr}},
    {"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", "salesInvoiceBranchId"}},
    {"IX_purchaseInvoice_date_branch", "purchaseInvoice", {"purchaseInvoiceDate", "purchaseInvoiceBranchId"}},
    {"IX_journalEntry_date_branch", "journalEntry", {"journalEntryDate", "journalEntryBranchId"}},
    {"IX_receiptVoucherPayLine_receiptVoucherId", "receiptVoucherPayLine", {"receiptVoucherId", nullptr}},
    {"IX_paymentVoucherPayLine_paymentVoucherId", "paymentVoucherPayLine", {"paymentVoucherId", nullptr}},
    {"IX_receiptVoucherAllocLine_receiptVoucherId", "receiptVoucherAllocLine", {"receiptVoucherId", nullptr}},
    {"IX_paymentVoucherAllocLine_paymentVoucherId", "paymentVoucherAllocLine", {"paymentVoucherId", nullptr}},
    {"IX_salesInvoice_datetime_branch", "salesInvoice", {"salesInvoiceDateTime", "salesInvoiceBranchId"}},
    {"IX_purchaseInvoice_datetime_branch", "purchaseInvoice", {"purchaseInvoiceDateTime", "purchaseInvoiceBranchId"}},
    {"IX_journalEntry_datetime_branch", "journalEntry", {"journalEntryDateTime", "journalEntryBranchId"}},
};

}  // namespace

// The view covers a vector built once, on the first call, and not changed afterwards.
std::span<const CodeSuggestion> codeSuggestions() { return suggestionTable(); }

// The match is exact and respects letter case: "bed" finds its entry, "Bed" gives nullptr. The
// caller does not own the result.
const PrefixedCodeSpec* codeSpecOf(std::string_view table) {
  for (const auto& s : suggestionTable()) {
    if (s.codeEntry->Table == table) return s.codeEntry;
  }
  return nullptr;
}

std::span<const db::QueryIndex> documentQueryIndexes() { return kDocumentQueryIndexes; }

Module coreModule() {
  Module m{.name = "core", .subsystem = 1};
  // The two calls return views of the same vector, so begin and end belong together. The copied
  // rows still point at the static entries. This must precede the rights loop, which reads
  // m.codeSuggestions and would otherwise add no rights.
  m.codeSuggestions.assign(codeSuggestions().begin(), codeSuggestions().end());
  // This place is 7, after the invoice and stock document schemas at 4 to 6, so the tables those
  // steps make are there before their indexes are requested.
  m.warmup = {{kDocumentQueryIndexesPlace, "ensureDocumentQueryIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // The index table has static storage, so the lambda can use it without a capture
                 // whenever the warm-up runs.
                 db::ensureQueryIndexes(ctx, db, kDocumentQueryIndexes);
               }}};
  m.allowedValues = {
      {"allowedPrinterConnectionTypes", &allowedPrinterConnectionTypes},
  };
  // A suggested code writes nothing and tells nothing of the records: every
  // signed-in user may ask; the rows that need a right keep their wrappers.
  for (const auto& row : m.codeSuggestions) m.rights.push_back({"GET " + row.path, OpenToSignedIn()});

  return m;
}

}  // namespace qorvan::handler
