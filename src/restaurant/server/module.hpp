#pragma once
// The restaurant module: the dining tables and floors of a branch, above the
// restaurant library, the till's module and the sales it seats parties for.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::restaurant {

handler::Module module();

// Each later area adds its rows, rights and warm-up steps, in this order
// after the tables and floors.
void addVisitRoutes(handler::Module& m);             // table visits
void addReservationRoutes(handler::Module& m);       // the reservation book and its no-show sweep
void addFloorBoardRoutes(handler::Module& m);        // the live floor board
void addProductionCenterRoutes(handler::Module& m);  // kitchens and bars
void addSplitRoutes(handler::Module& m);             // splitting a check onto new checks
void addKitchenRoutes(handler::Module& m);           // the fire, the kitchen display and service levels
void addReportRoutes(handler::Module& m);            // the preparation and occupancy reports
void addPrintQueueRoutes(handler::Module& m);        // the print queue as operators see it
void addServiceRoutes(handler::Module& m);           // service assignments and operations notifications

void ListDiningTables(http::Ctx& c);
void CreateDiningTable(http::Ctx& c);
void UpdateDiningTable(http::Ctx& c);
void PatchDiningTableLayout(http::Ctx& c);
void DeleteDiningTable(http::Ctx& c);
void ListDiningFloors(http::Ctx& c);
void CreateDiningFloor(http::Ctx& c);
void UpdateDiningFloor(http::Ctx& c);
void DeleteDiningFloor(http::Ctx& c);

}  // namespace qorvan::restaurant
