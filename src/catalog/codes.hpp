/*
 * Gives catalog code named constants to refuse a request with, each tying a C++ name to the text
 * on the wire and an HTTP status. Input that breaks a rule answers 400, something not found 404,
 * and a clash or a blocked delete 409. The _AT form declares a text with status 500, under a
 * constant name that ends in At500.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBarcodeAmbiguous, "barcodeAmbiguous", 400);
QORVAN_CODE(kBarcodeExists, "barcodeExists", 409);
// Shares its wire text with kBarcodeExists, so only the status, 500 against 409, tells the two
// apart in a reply.
QORVAN_CODE_AT(kBarcodeExistsAt500, "barcodeExists", 500);
QORVAN_CODE(kBarcodeNotFound, "barcodeNotFound", 404);
QORVAN_CODE(kBarcodeRequired, "barcodeRequired", 400);
QORVAN_CODE_AT(kCodeExistsAt500, "codeExists", 500);
QORVAN_CODE(kDrugIngredientRequired, "drugIngredientRequired", 400);
QORVAN_CODE(kDuplicateWarehouse, "duplicateWarehouse", 409);
// The text has a space, unlike its neighbours, so a search for the camel-case form misses it.
QORVAN_CODE(kInvalidItemIdText, "invalid itemId", 400);
QORVAN_CODE(kInvalidConversionRate, "invalidConversionRate", 400);
QORVAN_CODE(kInvalidDrugLookup, "invalidDrugLookup", 400);
QORVAN_CODE(kInvalidGroup, "invalidGroup", 400);
QORVAN_CODE(kInvalidImage, "invalidImage", 400);
QORVAN_CODE(kInvalidMaterialItem, "invalidMaterialItem", 400);
QORVAN_CODE(kInvalidMaterialQuantity, "invalidMaterialQuantity", 400);
QORVAN_CODE(kInvalidMaterialUnit, "invalidMaterialUnit", 400);
QORVAN_CODE(kInvalidTax, "invalidTax", 400);
QORVAN_CODE(kInvalidUnit, "invalidUnit", 400);
QORVAN_CODE(kItemNotFound, "itemNotFound", 404);
QORVAN_CODE(kMaterialItemRequired, "materialItemRequired", 400);
QORVAN_CODE(kMaterialSelfNotAllowed, "materialSelfNotAllowed", 400);
QORVAN_CODE(kMaterialUnitRequired, "materialUnitRequired", 400);
QORVAN_CODE(kNameExists, "nameExists", 409);
QORVAN_CODE(kNegativeNotAllowed, "negativeNotAllowed", 400);
QORVAN_CODE(kPrimaryBarcodeDeleteBlocked, "primaryBarcodeDeleteBlocked", 409);
QORVAN_CODE(kPrimaryUnitDeleteBlocked, "primaryUnitDeleteBlocked", 409);
QORVAN_CODE(kPrimaryWarehouseDeleteBlocked, "primaryWarehouseDeleteBlocked", 409);
QORVAN_CODE(kUnitRequired, "unitRequired", 400);

}  // namespace qorvan::codes
