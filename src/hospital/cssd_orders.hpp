#pragma once
// Sterilisation orders: the list, a new order (one from the operating room
// names its case) and the status the sterile supply moves it through.
#include "http/request.hpp"

namespace qorvan::hospital {

void ListCssdOrders(http::Ctx& c);
void CreateCssdOrder(http::Ctx& c);
void PatchCssdOrderStatus(http::Ctx& c);

}  // namespace qorvan::hospital
