#pragma once
// The customer device registry's rules and reads: serials, the warranty of a
// device (its kind, dates and the shop's proof), the write validation, the
// loader and the list order the request and ticket reads share.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

// Trimmed and upper-cased.
std::string normalizeDeviceSerial(std::string_view serial);
// Serials shorter than this (bytes, after trimming) are refused.
inline constexpr std::size_t kMinSerialBytes = 3;

// Trimmed parts, the non-empty ones joined by " — ".
std::string formatCustomerDeviceLabel(std::string_view first, std::string_view second, std::string_view third);
// The ORDER BY text over the device "d", its customer "a", type "t", model
// master "m" and company "c".
std::string customerDeviceListOrder(std::string_view sortBy, std::string_view sortDir);
// The order names only the device's own columns.
bool customerDeviceOrderOnDevice(std::string_view sortBy);

// "None", "AgentWarranty" or "ShopWarranty"; throws "invalidWarrantyKind".
std::string normalizeCustomerDeviceWarrantyKind(std::string_view kind);
// Both read as dates and the start strictly later.
bool customerDeviceWarrantyStartAfterEnd(std::string_view start, std::string_view end);
// The warranty period of the kind (compared exactly): the shop dates for
// "ShopWarranty", the agent dates for "AgentWarranty", else none.
std::pair<std::string, std::string> customerDeviceReportWarrantyDates(std::string_view kind, std::string_view agentStart,
                                                                      std::string_view agentEnd,
                                                                      std::string_view shopStart,
                                                                      std::string_view shopEnd);

// The body of a device create or update.
struct CustomerDeviceWrite {
  int64_t customerId = 0;
  std::optional<int64_t> typeTxtId, modelTxtId, companyId, imageId, shopWarrantySalesInvoiceId, agentPartyAccountId;
  std::string model, serial, warrantyKind;
  std::string agentWarrantyStartsAt, agentWarrantyEndsAt, agentWarrantySource;
  std::string shopWarrantyStartsAt, shopWarrantyEndsAt, shopWarrantySource;
  static std::optional<CustomerDeviceWrite> fromJSON(const nlohmann::json& j);
};

// What a write stores, as validated.
struct ResolvedDeviceWrite {
  std::optional<int64_t> companyId, agentPartyAccountId, shopInvoiceId;
  std::string warrantyKind;
  std::optional<core::CivilTime> agentStart, agentEnd, shopStart, shopEnd;
  std::optional<std::string> agentSource, shopSource;
};

// The warranty rules of the kind; throws their codes.
void resolveCustomerDeviceWarranty(const core::Context& ctx, const db::Querier& q, const CustomerDeviceWrite& w,
                                   ResolvedDeviceWrite& out);
// A posted live invoice of the customer; throws "shopWarrantyProofRequired" or
// "shopWarrantyInvoiceCustomerMismatch".
void validateCustomerDeviceShopWarrantyInvoice(const core::Context& ctx, const db::Querier& q, int64_t invoiceID,
                                               int64_t customerID);
// The write validation (device id 0 for a create); throws the codes.
ResolvedDeviceWrite validateCustomerDeviceWrite(const core::Context& ctx, const db::Querier& q, int64_t deviceID,
                                                const CustomerDeviceWrite& w);

// The live device as the registry answers it, or nothing.
std::optional<nlohmann::ordered_json> loadCustomerDeviceByID(const core::Context& ctx, const db::Querier& q,
                                                             int64_t deviceID);
// The newest live device of the serial (normalised first), or nothing.
std::optional<int64_t> findCustomerDeviceIDBySerial(const core::Context& ctx, const db::Querier& q,
                                                    std::string_view serial);
// {"priorMaintenanceCount": delivered, approved and evaluated requests}.
nlohmann::ordered_json buildCustomerDeviceSummary(const core::Context& ctx, const db::Querier& q, int64_t deviceID);
// Live requests of the device that are not cancelled.
int64_t countOpenDeviceRequests(const core::Context& ctx, const db::Querier& q, int64_t deviceID);
// Throws "customerDeviceRequired", "customerRequired", "notFound" or
// "customerDeviceMismatch".
void validateCustomerDeviceBelongsToCustomer(const core::Context& ctx, const db::Querier& q, int64_t deviceID,
                                             int64_t customerID);

// The warranty fields of a row from the stored kind and dates.
void populateCustomerDeviceWarrantyRow(nlohmann::ordered_json& row, const std::optional<std::string>& kind,
                                       const std::string& agentStart, const std::string& agentEnd,
                                       const std::string& shopStart, const std::string& shopEnd);

}  // namespace qorvan::workshop
