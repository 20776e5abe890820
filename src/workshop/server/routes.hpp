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
