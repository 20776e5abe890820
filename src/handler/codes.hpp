/*
 * Ties each refusal to one constant holding its wire text and HTTP status, so that code throwing a
 * refusal names the constant and repeats neither value.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBranchScopeMismatch, "branchScopeMismatch", 403);
QORVAN_CODE(kCodeExists, "codeExists", 400);
// The wire text equals that of kCodeExists, so a client can tell the two apart by status alone.
QORVAN_CODE_AT(kCodeExistsAt409, "codeExists", 409);
QORVAN_CODE(kConcurrentModification, "concurrentModification", 409);
QORVAN_CODE(kCurrencyMismatch, "currencyMismatch", 400);
QORVAN_CODE(kDocumentNoExists, "documentNoExists", 400);
QORVAN_CODE(kEInvoiceBlocksUnpost, "eInvoiceBlocksUnpost", 400);
QORVAN_CODE(kFileRequired, "fileRequired", 400);
QORVAN_CODE(kForbiddenOperation, "forbiddenOperation", 403);
// The texts with spaces are wire values of their own: "invalid body" here and "invalidBody" below
// are different answers to a client that compares them, so the constants cannot be swapped.
QORVAN_CODE(kInvalidBodyText, "invalid body", 400);
QORVAN_CODE(kInvalidIdText, "invalid id", 400);
QORVAN_CODE(kInvalidRequestBodyText, "invalid request body", 400);
QORVAN_CODE(kInvalidBody, "invalidBody", 400);
QORVAN_CODE(kInvalidBranch, "invalidBranch", 400);
QORVAN_CODE(kInvalidBuilding, "invalidBuilding", 400);
QORVAN_CODE_AT(kInvalidFilter, "invalidFilter", 400);
QORVAN_CODE(kInvalidId, "invalidId", 400);
QORVAN_CODE(kInvalidPaymentMethod, "invalidPaymentMethod", 400);
QORVAN_CODE(kInvalidStatusTransition, "invalidStatusTransition", 400);
QORVAN_CODE(kInvalidType, "invalidType", 400);
QORVAN_CODE(kInvalidWarehouse, "invalidWarehouse", 400);
QORVAN_CODE(kPaymentMethodRequired, "paymentMethodRequired", 400);
QORVAN_CODE(kRejectReasonRequired, "rejectReasonRequired", 400);
QORVAN_CODE(kUnauthorized, "unauthorized", 401);
QORVAN_CODE(kWalletBlocksUnpost, "walletBlocksUnpost", 400);
QORVAN_CODE(kWarehouseRequired, "warehouseRequired", 400);

}  // namespace qorvan::codes
