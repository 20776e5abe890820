#pragma once
// Writing sales returns and debit notes: the request body, its
// normalisation (statuses, the original invoice, totals, lines, the
// return's warehouse and quantity rule), the stored header and lines, the
// list page, and the return proposed from a posted invoice.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "http/lists/list_query.hpp"
#include "sales/credit_docs.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrInvalidSalesInvoice = "invalidSalesInvoice";
inline constexpr std::string_view ErrSourceInvoiceNotPosted = "sourceInvoiceNotPosted";
inline constexpr std::string_view ErrCustomerMismatch = "customerMismatch";
inline constexpr std::string_view ErrInvalidTotal = "invalidTotal";

// Quantities and prices keep the value typed until the rule rounds their
// product; the other amounts arrive exact to 6 places.
struct CreditDocLineWrite {
  OptID itemId;
  std::string itemTxt;
  core::WideDecimal qty;
  std::optional<core::Decimal> conversionRate;
  core::WideDecimal unitPrice;
  std::optional<core::Decimal> lineTotal;
  std::string reason;
};

struct CreditDocWriteRequest {
  std::string documentNo;
  OptID originalSalesInvoiceId, customerId, branchId, warehouseId;
  std::string status, notes;
  core::Decimal discountTotal, taxTotal;
  // A return of an invoice sent without its tax takes each line's from the
  // invoice.
  bool taxTotalSent = false;
  std::vector<CreditDocLineWrite> lines;
  // Ids beyond the INTEGER columns make the body unusable.
  static std::optional<CreditDocWriteRequest> fromJSON(const nlohmann::json& j);
};

struct CreditDocNorm {
  std::string documentNo;
  OptID originalSalesInvoiceId, customerId, branchId, warehouseId;
  std::string notes;
  core::Decimal subtotal, discountTotal, taxTotal, netTotal;
  std::vector<CreditDocLineRow> lines;
};

// The checks in order; throws the first failure's code (or the database's
// error of the invoice and quantity reads). The reads run in the caller's
// transaction, or in a read-only one on the handle, counting every posted
// return.
CreditDocNorm normalizeCreditDocWrite(const core::Context& ctx, const db::Querier& in, const CreditDocKind& kind,
                                      const CreditDocWriteRequest& req);

// The new Draft's id; a blank number takes the next suggestion.
int64_t insertCreditDoc(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, const CreditDocNorm& n,
                        int64_t userID);
// The live Draft's header and lines (a blank number keeps the stored one);
// "concurrentModification" when it is no longer a live Draft.
void updateCreditDoc(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, int64_t id,
                     const CreditDocNorm& n, int64_t userID);
// Soft-deletes the live Draft and its lines; false when no Draft was there.
bool deleteCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, int64_t id, int64_t userID);
// Draft to Cancelled; false when no row changed.
bool cancelCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, int64_t id, int64_t userID);

// A page of live headers as the list reply text: `status` exactly "Draft",
// "Posted" or "Cancelled" (else "invalidStatus"), sortBy echoed as typed
// when known, else "id".
// branchID limits the list to that branch's documents. The total comes from
// the kept count where no search narrows; countDue tells that it wants a
// settle (a snapshot tx reads both alike). A search reads through the
// kind's text index once it is filled (searchIndexReady); one most
// documents match keeps its count, and searchDue tells what to settle.
struct CreditDocSearchDue {
  bool fold = false;
  std::optional<std::string> toKeep;  // the search whose key to make
  std::optional<int64_t> branch;
};
std::string listCreditDocs(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, http::ListQuery q,
                           const std::string& status, std::optional<int64_t> branchID = std::nullopt,
                           bool* countDue = nullptr, bool searchIndexReady = false,
                           CreditDocSearchDue* searchDue = nullptr);

// What of a posted invoice is still returnable, one line per item in the
// sold unit: "notFound", "sourceInvoiceNotPosted".
nlohmann::ordered_json buildSalesReturnSourcePreview(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     int64_t invoiceID);

}  // namespace qorvan::sales
