#pragma once
// The sample item catalogue of each business activity: departments with
// their colours, units, items with prices and opening stock, carton units
// with their barcodes, and assembly items with their components. Runs in
// the seed's transaction; a second run refreshes and adds what is missing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::setup {

struct seedItemAltUnit {
  std::string unitTxt;
  double conversionRate = 0;
  double salePrice = 0;
  double buyPrice = 0;
  std::string barcode;
  bool isDefaultBuy = false;
  bool isDefaultSale = false;
};

struct seedItemSpec {
  std::string code, txt, deptTxt;
  double salePrice = 0, buyPrice = 0, openingQty = 0;
  std::string barcode, itemType, unitTxt;
  bool isComplement = false;
  std::string notes, description;
  bool showPharmacy = false;
  std::string genericName, tradeName;
  bool needsPrescription = false, isNarcotic = false;
  std::string drugWarnings, storageConditions;
  std::vector<seedItemAltUnit> altUnits;
};

struct seedItemMaterialSpec {
  std::string assemblyCode, subCode;
  double quantity = 0;
};

std::vector<seedItemSpec> seedSalesItemSpecs();
std::vector<seedItemSpec> seedRestaurantItemSpecs();
std::vector<seedItemSpec> seedPharmacyItemSpecs();
std::vector<seedItemSpec> seedClinicsItemSpecs();

// Buy price when above 0, else 0.7 of a positive sale price.
core::Decimal seedEffectiveBuyPrice(double buyPrice, double salePrice);

// The whole catalogue of the record's activity; a tax id of 0 writes none.
void seedActivitySampleItems(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                             int64_t outputTaxID);
int64_t insertSeedIDepartmentColored(const core::Context& ctx, const sqlExecer& e, std::string_view text,
                                     int64_t productionCenterID, int64_t colour);
int64_t insertSeedCatalogItem(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                              int64_t outputTaxID, const seedItemSpec& sample, int64_t departmentID, int64_t unitID,
                              std::string_view unitTxt);
void enrichSeedCatalogItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, const operationalSeedParams& params,
                           const seedItemSpec& sample);
// Nothing when any id or the quantity is at or below 0; a quantity at or
// below 0 on the item's rows there is raised to it.
void ensureSeedItemWarehouse(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t warehouseID,
                             core::Decimal quantity);
void ensureSeedItemAltUnits(const core::Context& ctx, db::Tx& tx, int64_t itemID, const seedItemSpec& sample);
void ensureSeedItemBarcodeRow(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t itemUnitID,
                              std::string_view barcode);
void insertSeedItemMaterialRow(const core::Context& ctx, const sqlExecer& e, int64_t assemblyID, int64_t componentID,
                               int64_t unitID, core::Decimal quantity);
void linkSeedItemDepartmentByCode(const core::Context& ctx, const sqlExecer& e, std::string_view code,
                                  int64_t departmentID);

// An item's unit row; answers its id.
int64_t insertSeedItemUnitRow(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t unitID,
                              core::Decimal rate, bool defaultBuy, bool defaultSale, core::Decimal buyPrice,
                              core::Decimal salePrice);
// The tax's text and percent; empty and 0 for no tax or a failed read.
struct SeedTax {
  std::string Txt;
  core::Decimal Percent;
};
SeedTax readSeedTax(const core::Context& ctx, const sqlExecer& e, int64_t taxID);

}  // namespace qorvan::setup
