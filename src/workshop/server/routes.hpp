#pragma once
// The workshop's route handlers.
#include "http/request.hpp"

namespace qorvan::workshop {

void ListCustomerDevices(http::Ctx& c);
void GetCustomerDeviceBySerial(http::Ctx& c);
void GetCustomerDevice(http::Ctx& c);
void CreateCustomerDevice(http::Ctx& c);
void UpdateCustomerDevice(http::Ctx& c);
void SoftDeleteCustomerDevice(http::Ctx& c);
void GetMaintenanceRepairGuaranteeHint(http::Ctx& c);

}  // namespace qorvan::workshop

namespace qorvan::workshop {

void SuggestMaintenanceRequestReceiptNo(http::Ctx& c);
void ListMaintenanceRequestHistory(http::Ctx& c);
void ListMaintenanceRequests(http::Ctx& c);
void GetMaintenanceRequest(http::Ctx& c);
void CreateMaintenanceRequest(http::Ctx& c);
void UpdateMaintenanceRequest(http::Ctx& c);
void CancelMaintenanceRequest(http::Ctx& c);
void ConfirmMaintenanceQuote(http::Ctx& c);
void RefundMaintenanceDeposit(http::Ctx& c);

}  // namespace qorvan::workshop
