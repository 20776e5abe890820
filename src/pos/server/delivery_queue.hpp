#pragma once
// The counter's delivery board: a view over the sales deliveries of
// delivery-mode invoices, in the board's own four words.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

struct PosDeliveryQueueRow {
  int64_t id = 0;
  std::optional<int64_t> activeOrderId, salesInvoiceId, driverId;
  std::string status, recipientName, customerLabel, tableLabel, driverTxt, dateTime;
  int64_t userId = 0;

  nlohmann::ordered_json toJSON() const;
};

// The live delivery of a live invoice of the branch, with the highest live
// order that carries the invoice; none otherwise.
std::optional<PosDeliveryQueueRow> loadCompatDeliveryProjectionInBranch(const core::Context& ctx,
                                                                        const std::shared_ptr<db::Database>& db,
                                                                        int64_t deliveryID, int64_t branchID);

void ListPosDeliveryQueue(http::Ctx& c);
void UpsertPosDeliveryQueue(http::Ctx& c);
void UpdatePosDeliveryQueueStatus(http::Ctx& c);

}  // namespace qorvan::pos
