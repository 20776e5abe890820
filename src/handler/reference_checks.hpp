#pragma once
// Checks and defaults that many document features share: an optional branch
// or warehouse reference must name a live row, and documents the system
// creates itself take a default currency or payment method. Each reads in
// the caller's transaction, under the caller's context, so a save checks and
// writes in one transaction; they never write. Failures are thrown as
// core::Error (the business ones coded).
//
// The tables the checks read belong to other subsystems. Their owners
// declare an ensure for them in their modules (referenceEnsures), and the
// route table plugs those in at start-up; a handler runs them with
// ensureReferenceTables before its transaction. Until a table exists, a
// check on it answers its own code and creates nothing.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"

namespace qorvan::handler {

inline constexpr std::string_view ErrInvalidBranch = "invalidBranch";
inline constexpr std::string_view ErrInvalidWarehouse = "invalidWarehouse";
inline constexpr std::string_view ErrInvalidPaymentMethod = "invalidPaymentMethod";
inline constexpr std::string_view ErrPaymentMethodRequired = "paymentMethodRequired";
// What a read of one row that finds none reports (answered as "dataError").
inline constexpr std::string_view ErrNoRows = "sql: no rows in result set";

// The tables a check reads, by the name a ReferenceEnsure gives.
// The documents the aging reports read, and the items the reorder alerts
// read, take their owners' ensures the same way.
inline constexpr std::string_view kReferenceTables[] = {
    "branch",         "warehouse", "department",      "account",        "accountCard",     "costCenter",
    "currency",       "tax",       "purchaseInvoice", "paymentVoucher", "salesInvoice",    "salesInstallment",
    "receiptVoucher", "item",      "service",         "room",           "medicalOperation"};

// The owners' ensures of the checked tables, by table: one per application
// (handler::App), so a router built for one application never plugs ensures
// another one sees. Empty until a router is built from modules.
class ReferenceEnsures {
 public:
  ReferenceEnsures() = default;
  // Throws core::Error for a table no check reads.
  explicit ReferenceEnsures(const std::vector<ReferenceEnsure>& ensures) { plug(ensures); }
  ReferenceEnsures(const ReferenceEnsures&) = delete;
  ReferenceEnsures& operator=(const ReferenceEnsures&) = delete;

  // Replaces the plugged ensures with these; throws core::Error (and keeps
  // the old ones) for a table no check reads.
  void plug(const std::vector<ReferenceEnsure>& ensures);
  // The plugged ensure of the table; empty when none.
  EnsureFn of(std::string_view table) const;
  // Names this set as plugged now: it changes with every plug, so schema
  // routines that run the plugged ensures remember their runs by it.
  std::string memoKey() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, EnsureFn, std::less<>> byTable_;
  uint64_t plugs_ = 0;
};

// Runs the plugged ensures of these tables on the handle, before any
// transaction; a table without one is left as it is.
void ensureReferenceTables(const ReferenceEnsures& plugged, const core::Context& ctx,
                           const std::shared_ptr<db::Database>& db, std::initializer_list<std::string_view> tables);
// Whether the table exists, as the transaction sees it.
bool referenceTableExists(const core::Context& ctx, db::Tx& tx, std::string_view table);

// The value to store for the reference: nothing (a database null) for no id
// or an id of 0 or less, without a query; the id when a live row has it.
// Throws "invalidBranch" / "invalidWarehouse" (also while the table does not
// exist), or the database's error.
std::optional<int64_t> validateBranchRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// A branch the record must have: no id or one of 0 or less is
// "invalidBranch" too.
int64_t validateRequiredBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// The lowest live currency id. Throws ErrNoRows when there is none, or the
// database's error.
int64_t pickDefaultCurrencyID(const core::Context& ctx, db::Tx& tx);

// What a document the system writes itself is paid through: the session's
// branch and, where it has them, the payment method and the cash box (or
// bank account) named for it. An id of 0 or less is none.
struct DocumentPayer {
  int64_t branchID = 0, paymentMethodID = 0, bankAccountID = 0;
};

// The currency of such a document: the branch's live default currency, else
// the live currency of the payment method (its own, else its cash box's),
// else of the cash box named, else the lowest live currency
// (pickDefaultCurrencyID and its failure).
int64_t pickDocumentCurrencyID(const core::Context& ctx, db::Tx& tx, const DocumentPayer& by);

// "currencyMismatch" when the payment method, its cash box or the cash box
// named keeps a currency other than currencyID: the check a voucher's pay
// line makes, run before the first document of a collection is written.
void requirePaidInCurrency(const core::Context& ctx, db::Tx& tx, int64_t currencyID, const DocumentPayer& by);

// The lowest live, active (null counts as active) credit payment method: its
// trimmed type is exactly "آجل (Credit)", or its name contains "آجل" while
// its type contains neither CARD nor CASH. Throws "paymentMethodRequired"
// when there is none or the read fails.
int64_t pickCreditPaymentMethodID(const core::Context& ctx, db::Tx& tx);

// With a preferred id above 0: that id when a live method has it (active or
// not), else "invalidPaymentMethod"; a failed read throws the database's
// error. Without one: the lowest live cash method (type containing CASH or
// name containing "نقد", active or not), else "paymentMethodRequired".
int64_t pickPreferredPaymentMethodID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> preferred);

}  // namespace qorvan::handler
