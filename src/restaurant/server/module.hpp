#pragma once
// The restaurant module: the dining tables and floors of a branch, above the
// restaurant library, the till's module and the sales it seats parties for.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::restaurant {

handler::Module module();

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
