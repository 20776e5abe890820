/*
 * Declares the function that assembles the module and the handlers its route table points to. The
 * handlers share one signature, the request context in and nothing returned, so the table can hold
 * them all alike. Declaring a handler here does not make it reachable: it also needs an entry in
 * module().
 */
#pragma once
// The item catalogue module (subsystem 6): the item lookup masters,
// departments and the group tree, over the item tables and record that the
// other subsystems read.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::catalog {

// Returns a newly built descriptor by value on each call, not a shared one.
handler::Module module();

// The route handlers.
void ListIUnits(http::Ctx& c);
void CreateIUnit(http::Ctx& c);
void UpdateIUnit(http::Ctx& c);
void DeleteIUnit(http::Ctx& c);
void ListICompanies(http::Ctx& c);
void CreateICompany(http::Ctx& c);
void UpdateICompany(http::Ctx& c);
void DeleteICompany(http::Ctx& c);
void ListICategories(http::Ctx& c);
void CreateICategory(http::Ctx& c);
void UpdateICategory(http::Ctx& c);
void DeleteICategory(http::Ctx& c);
void ListIDepartments(http::Ctx& c);
void CreateIDepartment(http::Ctx& c);
void UpdateIDepartment(http::Ctx& c);
void DeleteIDepartment(http::Ctx& c);
void ListIGroups(http::Ctx& c);
void CreateIGroup(http::Ctx& c);
void UpdateIGroup(http::Ctx& c);
void DeleteIGroup(http::Ctx& c);
void ListItems(http::Ctx& c);
void CreateItem(http::Ctx& c);
void SuggestItemCode(http::Ctx& c);
void SuggestItemBarcode(http::Ctx& c);
void CheckItemBarcode(http::Ctx& c);
void ResolveItemBarcode(http::Ctx& c);
void GetItem(http::Ctx& c);
void UpdateItem(http::Ctx& c);
// Has a rights entry of its own, apart from the one for the other item routes.
void PatchItemFavorite(http::Ctx& c);
void DeleteItem(http::Ctx& c);
// From here down the path carries the item as ":itemId"; the update and delete handlers also get
// the child row as ":id".
void ListItemUnits(http::Ctx& c);
void CreateItemUnit(http::Ctx& c);
void UpdateItemUnit(http::Ctx& c);
void DeleteItemUnit(http::Ctx& c);
void ListItemBarcodes(http::Ctx& c);
void CreateItemBarcode(http::Ctx& c);
void UpdateItemBarcode(http::Ctx& c);
void DeleteItemBarcode(http::Ctx& c);
void ListItemWarehouses(http::Ctx& c);
void CreateItemWarehouse(http::Ctx& c);
void UpdateItemWarehouse(http::Ctx& c);
void DeleteItemWarehouse(http::Ctx& c);
void ListItemMaterials(http::Ctx& c);
void CreateItemMaterial(http::Ctx& c);
void UpdateItemMaterial(http::Ctx& c);
void DeleteItemMaterial(http::Ctx& c);
void ListItemDrugIngredients(http::Ctx& c);
void CreateItemDrugIngredient(http::Ctx& c);
void UpdateItemDrugIngredient(http::Ctx& c);
void DeleteItemDrugIngredient(http::Ctx& c);

}  // namespace qorvan::catalog
