#pragma once
// The module of subsystem 1 (server core and API routing): the code
// suggestion rows, and the one declaration of what later subsystems own
// until they are built (their coded tables, value lists and query indexes).
#include <span>

#include "db/schema.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/module.hpp"

namespace qorvan::handler {

handler::Module coreModule();

// The coded tables of the suggestion rows, in registration order.
std::span<const CodeSuggestion> codeSuggestions();
// The entry of a coded table by its table name; nullptr for none.
const PrefixedCodeSpec* codeSpecOf(std::string_view table);

// The document query indexes, each where its table exists.
std::span<const db::QueryIndex> documentQueryIndexes();

// Warm-up places of the schema steps, in their run order; a later
// subsystem's module gives its routine at its place.
inline constexpr int kOperationalSeedSchemasPlace = 1;
inline constexpr int kCurrencySchemaPlace = 2;
inline constexpr int kInstallCountryCatalogPlace = 3;
inline constexpr int kPurchaseInvoiceSchemaPlace = 4;
inline constexpr int kSalesInvoiceSchemaPlace = 5;
inline constexpr int kStockDocumentSchemasPlace = 6;
inline constexpr int kDocumentQueryIndexesPlace = 7;
// The text indexes of the item and party searches: made at start, so that
// no request pays for their triggers and first filling.
inline constexpr int kSearchIndexesPlace = 8;
inline constexpr int kMaintenanceRoleMenuPresetsPlace = 9;
// The attachment tables of the documents module's parents.
inline constexpr int kPurchaseInvoiceDocumentSchemaPlace = 10;
inline constexpr int kPurchaseReturnDocumentSchemaPlace = 11;
inline constexpr int kRoomDocumentSchemaPlace = 12;
inline constexpr int kSalesInvoiceDocumentSchemaPlace = 13;
inline constexpr int kReceiptVoucherDocumentSchemaPlace = 14;

}  // namespace qorvan::handler
