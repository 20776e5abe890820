#pragma once
// The delivery routes and their cash-on-delivery routes.
#include "http/request.hpp"

namespace qorvan::sales {

void ListSalesDeliveries(http::Ctx& c);
void ListSalesDeliveryCodVariances(http::Ctx& c);
void GetSalesDelivery(http::Ctx& c);
void CreateSalesDelivery(http::Ctx& c);
void UpdateSalesDelivery(http::Ctx& c);
void TransitionSalesDelivery(http::Ctx& c);
void CollectSalesDeliveryCOD(http::Ctx& c);
void DeleteSalesDelivery(http::Ctx& c);

}  // namespace qorvan::sales
