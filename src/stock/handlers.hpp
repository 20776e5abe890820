#pragma once
// The HTTP glue of warehouses and reorder alerts.
#include "http/router.hpp"

namespace qorvan::stock {

void ListWarehouses(http::Ctx& c);
void CreateWarehouse(http::Ctx& c);
void UpdateWarehouse(http::Ctx& c);
void DeleteWarehouse(http::Ctx& c);

void ListReorderAlerts(http::Ctx& c);
void CountReorderAlerts(http::Ctx& c);

}  // namespace qorvan::stock
