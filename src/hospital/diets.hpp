#pragma once
// Diet orders of admitted patients: the list, a new order ("Active") and its
// status, which may take any value of its set.
#include "http/request.hpp"

namespace qorvan::hospital {

// GET /diet-orders
void ListDietOrders(http::Ctx& c);
// POST /diet-orders
void CreateDietOrder(http::Ctx& c);
// POST /diet-orders/:id/status
void PatchDietOrderStatus(http::Ctx& c);

}  // namespace qorvan::hospital
