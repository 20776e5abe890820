/*
 * Declares the refusal codes of the purchase documents, each tying a C++ constant to the wire name
 * a reply carries and to its HTTP status, here 400 throughout. The constant is the wire name with
 * a leading k and a capital first letter, and the entries stand in alphabetical order, which makes
 * a duplicate easy to spot. Some callers refuse with the wire name as a literal instead of the
 * constant, so a name changed here must be searched for as text too.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kCreditNoteDateRequired, "creditNoteDateRequired", 400);
QORVAN_CODE(kCreditNoteNoExists, "creditNoteNoExists", 400);
QORVAN_CODE(kCreditNoteNoRequired, "creditNoteNoRequired", 400);
QORVAN_CODE(kCreditNoteReasonRequired, "creditNoteReasonRequired", 400);
QORVAN_CODE(kDiscountExceedsGross, "discountExceedsGross", 400);
QORVAN_CODE(kDuplicatePurchaseInvoiceLine, "duplicatePurchaseInvoiceLine", 400);
QORVAN_CODE(kExpiryDateRequired, "expiryDateRequired", 400);
QORVAN_CODE(kInvalidCreditNoteDate, "invalidCreditNoteDate", 400);
QORVAN_CODE(kInvalidCreditNoteType, "invalidCreditNoteType", 400);
QORVAN_CODE(kInvalidDiscountPercent, "invalidDiscountPercent", 400);
QORVAN_CODE(kInvalidDocType, "invalidDocType", 400);
QORVAN_CODE(kInvalidDueDate, "invalidDueDate", 400);
QORVAN_CODE(kInvalidExpectedDeliveryDate, "invalidExpectedDeliveryDate", 400);
QORVAN_CODE(kInvalidExpiryDate, "invalidExpiryDate", 400);
QORVAN_CODE(kInvalidInvoiceType, "invalidInvoiceType", 400);
QORVAN_CODE(kInvalidProductionDate, "invalidProductionDate", 400);
QORVAN_CODE(kInvalidPurchaseInvoice, "invalidPurchaseInvoice", 400);
QORVAN_CODE(kInvalidPurchaseInvoiceLine, "invalidPurchaseInvoiceLine", 400);
QORVAN_CODE(kInvalidPurchaseOrder, "invalidPurchaseOrder", 400);
QORVAN_CODE(kInvalidPurchaseOrderLine, "invalidPurchaseOrderLine", 400);
QORVAN_CODE(kInvalidReceivedDate, "invalidReceivedDate", 400);
QORVAN_CODE(kInvalidShelfLifeDates, "invalidShelfLifeDates", 400);
QORVAN_CODE(kInvalidSupplierInvoiceDate, "invalidSupplierInvoiceDate", 400);
QORVAN_CODE(kItemNotPurchasable, "itemNotPurchasable", 400);
QORVAN_CODE(kItemTxtRequired, "itemTxtRequired", 400);
QORVAN_CODE(kNoRemainingQty, "noRemainingQty", 400);
QORVAN_CODE(kProductionDateRequired, "productionDateRequired", 400);
QORVAN_CODE(kPurchaseInvoiceRequired, "purchaseInvoiceRequired", 400);
QORVAN_CODE(kPurchaseOrderLineMismatch, "purchaseOrderLineMismatch", 400);
QORVAN_CODE(kPurchaseOrderNotConfirmed, "purchaseOrderNotConfirmed", 400);
QORVAN_CODE(kQtyExceedsPurchaseOrder, "qtyExceedsPurchaseOrder", 400);
QORVAN_CODE(kQtyExceedsRemaining, "qtyExceedsRemaining", 400);
QORVAN_CODE(kSupplierInvoiceNoExists, "supplierInvoiceNoExists", 400);
QORVAN_CODE(kSupplierInvoiceNoRequired, "supplierInvoiceNoRequired", 400);
// resolveLineUnitTaxWarehouse refuses with this name as a literal, when a line gives a unit other
// than the one its item unit stands for.
QORVAN_CODE(kUnitMismatch, "unitMismatch", 400);
QORVAN_CODE(kUsePostEndpoint, "usePostEndpoint", 400);
QORVAN_CODE(kVendorMismatch, "vendorMismatch", 400);
QORVAN_CODE(kVendorRequired, "vendorRequired", 400);

}  // namespace qorvan::codes
