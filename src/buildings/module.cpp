/*
 * Hands the program one module value with the wiring of buildings, rooms and room types: routes
 * with their handlers, menu rights, table preparation and the word lists for screens. Apart from
 * the name and code rules, which are called for their values, the functions are stored here for
 * later calls. Some ensure functions stand in several lists, so a table can be prepared by a
 * reference check, the warm-up or the installation, whichever comes first.
 */
#include "buildings/module.hpp"

#include "buildings/building_children.hpp"
#include "buildings/building_register.hpp"
#include "buildings/building_schema.hpp"
#include "buildings/room_types.hpp"
#include "buildings/rooms.hpp"
#include "handler/core_module.hpp"
#include "handler/package_tables.hpp"

namespace qorvan::buildings {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "buildings", .subsystem = 17};
  // The create routes name their uniqueness rules through withUnique. The update route of rooms
  // carries none here, because UpdateRoom applies roomNameRule around its own statement.
  m.routes = {
      {Layer::Protected, "GET", "/room-types", ListRoomTypes},
      {Layer::Protected, "GET", "/room-types/:id", GetRoomType},
      handler::withUnique({Layer::Protected, "POST", "/room-types", CreateRoomType}, {roomTypeNameRule()}),
      {Layer::Protected, "PUT", "/room-types/:id", UpdateRoomType},
      {Layer::Protected, "DELETE", "/room-types/:id", DeleteRoomType},
      {Layer::Protected, "GET", "/rooms", ListRooms},
      {Layer::Protected, "GET", "/rooms/:id", GetRoom},
      handler::withUnique({Layer::Protected, "POST", "/rooms", CreateRoom}, {roomNameRule()}),
      {Layer::Protected, "PUT", "/rooms/:id", UpdateRoom},
      {Layer::Protected, "DELETE", "/rooms/:id", DeleteRoom},
      {Layer::Protected, "GET", "/buildings", ListBuildings},
      handler::withUnique({Layer::Protected, "POST", "/buildings", CreateBuilding},
                          {buildingNameRule(), buildingCodeRule()}),
      {Layer::Protected, "PUT", "/buildings/:id", UpdateBuilding},
      {Layer::Protected, "DELETE", "/buildings/:id", DeleteBuilding},
      {Layer::Protected, "GET", "/buildings/:buildingId/employees", ListBuildingEmployees},
      {Layer::Protected, "POST", "/buildings/:buildingId/employees", CreateBuildingEmployee},
      {Layer::Protected, "PUT", "/buildings/:buildingId/employees/:id", UpdateBuildingEmployee},
      {Layer::Protected, "DELETE", "/buildings/:buildingId/employees/:id", DeleteBuildingEmployee},
      {Layer::Protected, "GET", "/buildings/:buildingId/documents", ListBuildingDocuments},
      {Layer::Protected, "POST", "/buildings/:buildingId/documents", CreateBuildingDocument},
      {Layer::Protected, "PUT", "/buildings/:buildingId/documents/:id", UpdateBuildingDocument},
      {Layer::Protected, "DELETE", "/buildings/:buildingId/documents/:id", DeleteBuildingDocument},
      {Layer::Protected, "GET", "/buildings/:buildingId/investors", ListBuildingInvestors},
      {Layer::Protected, "POST", "/buildings/:buildingId/investors", CreateBuildingInvestor},
      {Layer::Protected, "PUT", "/buildings/:buildingId/investors/:id", UpdateBuildingInvestor},
      {Layer::Protected, "DELETE", "/buildings/:buildingId/investors/:id", DeleteBuildingInvestor},
  };
  // The register screen keeps them; the list of buildings is also what
  // other screens pick a building from.
  m.rights = {{"GET /buildings", handler::OpenToSignedIn()},
              {"/buildings", handler::Menus({"building-list"})},
              {"/room-types", handler::Menus({"room-types"})},
              {"/rooms", handler::Menus({"room-list"})}};
  m.codeEnsures = {{"building", ensureBuildingSchema}};
  // Sales invoices name a room; its table is there before they check one.
  m.referenceEnsures = {{"room", ensureRoomSchema}};
  // Pointers to the same two sets that wordsOf in rooms.cpp checks a write against, so a word
  // added to a set is both offered and accepted without a change here.
  m.allowedValues = {
      {"allowedRoomStatuses", &handler::allowedRoomStatuses},
      {"allowedRoomPriorities", &handler::allowedRoomPriorities},
  };
  // With the purchase invoices' tables, which name a building too.
  m.warmup = {{handler::kPurchaseInvoiceSchemaPlace, "ensureBuildingSchema", ensureBuildingSchema},
              {handler::kSearchIndexesPlace, "ensureRoomListIndexes", ensureRoomListIndexes}};
  // The lookups and the building table stand before the tables that hang on a building.
  // ensureRoomSchema itself ensures the building, room type and room attachment tables, so it does
  // not depend on the two steps after it. The indexes of the room list are no step here: the
  // warm-up makes them, and ListRooms ensures them again.
  m.installSteps = {
      handler::installStep("ensureBuildingLookupSchemas", ensureBuildingLookupSchemas),
      handler::installStep("ensureBuildingSchema", ensureBuildingSchema),
      handler::installStep("ensureBuildingEmployeeSchema", ensureBuildingEmployeeSchema),
      handler::installStep("ensureBuildingDocumentSchema", ensureBuildingDocumentSchema),
      handler::installStep("ensureBuildingInvestorSchema", ensureBuildingInvestorSchema),
      handler::installStep("ensureRoomSchema", ensureRoomSchema),
      handler::installStep("ensureRoomTypeSchema", ensureRoomTypeSchema),
      handler::installStep("ensureRoomDocumentSchema", ensureRoomDocumentSchema),
  };
  return m;
}

}  // namespace qorvan::buildings
