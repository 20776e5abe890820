#pragma once
// Repair requests: intake under a per-branch receipt number with its
// accessories and deposit, the reads, the gates the edit and the money
// operations share, and the branch scope.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "banking/pay_collect.hpp"
#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "handler/reference_checks.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

// "MR-" and the sequence, at least six digits.
std::string maintenanceReceiptNo(int64_t seq);
// The branch's greatest sequence, deleted requests included (one key of the
// descending index); 0 for none.
int64_t greatestMaintenanceRequestSeq(const core::Context& ctx, const db::Querier& q, int64_t branchID);

// The intake body; the edit reads the same keys.
struct MaintenanceRequestWrite {
  int64_t customerId = 0, customerDeviceId = 0;
  std::optional<int64_t> contractEntityId, paymentMethodId;
  bool isAgentWarranty = false;
  std::string warrantyKind, warrantyOverrideReason, serviceLocationKind, visitAddress, executionPriority,
      problemDescription, intakeConditionNote, additionalNotes, receivedAt, expectedDeliveryAt;
  std::vector<int64_t> accessoryTxtIds;
  core::Decimal estimatedCost, depositAmount;
  banking::operationalPayCollectDetails collect;
  static std::optional<MaintenanceRequestWrite> fromJSON(const nlohmann::json& j);
};

struct InsertedMaintenanceRequest {
  int64_t id = 0, seq = 0;
  std::string receiptNo;
};
// The request under the branch's next number: a clash on the branch's
// sequence steps past the greatest committed one and its own last try.
InsertedMaintenanceRequest insertMaintenanceRequestTx(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                                      int64_t userID, const MaintenanceRequestWrite& w,
                                                      const core::CivilTime& receivedAt,
                                                      const std::optional<core::CivilTime>& expectedAt);
// Sequence clashes stepped past since the process started (benches).
uint64_t maintenanceReceiptClashes() noexcept;
// One live accessory row per id above 0, in order.
void insertMaintenanceRequestAccessoriesTx(const core::Context& ctx, db::Tx& tx, int64_t requestID,
                                           const std::vector<int64_t>& ids, int64_t userID);

// The document currency for the branch and what pays it; "currencyRequired"
// without one.
int64_t maintenanceInvoiceCurrencyTx(const core::Context& ctx, db::Tx& tx, const handler::DocumentPayer& by);
// A normalised workshop invoice written and posted in the transaction; its id.
int64_t postMaintenanceSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                      const sales::SalesInvoiceNorm& n, int64_t userID);
// The live method's type text; the no-rows error without one.
std::string loadPaymentMethodType(const core::Context& ctx, const db::Querier& q, int64_t methodID);
// What a deposit's invoice and its post write, made before the transaction.
void ensureMaintenanceDepositInvoiceSchemas(const core::Context& ctx, const DbPtr& db);
// The deposit's invoice normalised, with every refusal it can meet before
// a write, so that an intake makes them before it takes its number; its
// texts still lack the receipt.
sales::SalesInvoiceNorm prepareMaintenanceDepositSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                                int64_t branchID, int64_t customerID,
                                                                core::Decimal amount, int64_t paymentMethodID,
                                                                const banking::operationalPayCollectDetails* collect);
// The receipt number into the deposit's texts (notes, the line's text and
// notes).
void nameMaintenanceDepositReceipt(sales::SalesInvoiceNorm& n, const std::string& receiptNo);
// The deposit as a posted sales invoice inside the caller's transaction:
// prepared, named and posted.
int64_t createPostedMaintenanceDepositSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                     int64_t branchID, int64_t customerID, core::Decimal amount,
                                                     int64_t paymentMethodID, const std::string& receiptNo,
                                                     const banking::operationalPayCollectDetails* collect,
                                                     int64_t userID);

// Reads.
// The request's live customer (c), device (d) and the device's maker (co).
inline constexpr std::string_view kMaintenanceRequestPartyJoinsSQL =
    "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" AND c.\"accountIsDeleted\" IS "
    "DISTINCT FROM TRUE "
    "LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" AND "
    "d.\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"iCompany\" co ON co.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND co.\"iCompanyIsDeleted\" IS "
    "DISTINCT FROM TRUE ";
std::string maintenanceRequestListOrder(const http::ListQuery& q);
bool maintenanceCostViewAllowed(const http::Ctx& c);
struct MaintenanceRequestRead {
  nlohmann::ordered_json request;
  std::vector<int64_t> accessoryTxtIds;
  nlohmann::ordered_json accessories = nlohmann::ordered_json::array();
};
std::optional<MaintenanceRequestRead> loadMaintenanceRequestByID(const core::Context& ctx, const db::Querier& q,
                                                                 int64_t id);
// The cost keys of a full request (full) or a list row, as 0.
void zeroMaintenanceCostFields(nlohmann::ordered_json& row, bool full);

// Gates.
std::optional<std::string> maintenanceRequestStatusForUpdate(const core::Context& ctx, const db::Querier& q, int64_t id);
struct MaintenanceRequestEditGate {
  std::string Status, WarrantyOverrideReason;
  int64_t CustomerID = 0;
  bool QuoteConfirmed = false;
  core::Decimal EstimatedCost;
};
std::optional<MaintenanceRequestEditGate> loadMaintenanceRequestEditGate(const core::Context& ctx, const db::Querier& q,
                                                                         int64_t id);
std::optional<int64_t> loadMaintenanceRequestBranchID(const core::Context& ctx, const db::Querier& q, int64_t id);
// Throws 403 "sessionBranchRequired", 404 "notFound", 403
// "requestBranchMismatch", or 500 "dataError" without detail.
void assertMaintenanceRequestInSessionBranch(const http::Ctx& c, const core::Context& ctx, const DbPtr& db, int64_t id);
// The same against the given session branch.
void assertMaintenanceRequestInBranch(int64_t sessionBranch, const core::Context& ctx, const DbPtr& db, int64_t id);
// Session and request branch both set and different: 403
// "forbiddenOperation".
void refuseOtherBranchRequest(int64_t sessionBranch, int64_t requestBranch);

// The refund's voucher, inserted and posted inside the caller's transaction;
// its id and number.
std::pair<int64_t, std::string> createPostedMaintenanceDepositRefundPVTx(
    const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t branchID, int64_t userID, int64_t customerID,
    int64_t paymentMethodID, const std::string& receiptNo, const banking::operationalPayCollectDetails* collect,
    core::Decimal amount);

}  // namespace qorvan::workshop
