/*
 * Gives the routes named constants to throw through core::Error::refusal, so a handler picks a
 * refusal without spelling its text or status at the throw. Each entry ties a constant to one text
 * and one status, and two texts may differ only in the stage at which a request fails. Since
 * callers also compare error codes as text, a changed spelling here has to be followed through
 * those comparisons and the clients.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAccountIdRequired, "accountIdRequired", 400);
QORVAN_CODE(kBankAccountIdRequired, "bankAccountIdRequired", 400);
QORVAN_CODE(kBxgyQtyRequired, "bxgyQtyRequired", 400);
QORVAN_CODE(kCampaignScopeRequired, "campaignScopeRequired", 400);
QORVAN_CODE(kCashVarianceAccountRequired, "cashVarianceAccountRequired", 400);
// RedeemPosCoupon throws this in place of a caught "couponConflict", so the text stays the same
// and the reply carries 500.
QORVAN_CODE_AT(kCouponConflictAt500, "couponConflict", 500);
QORVAN_CODE(kCouponExclusiveConflict, "couponExclusiveConflict", 409);
QORVAN_CODE(kDepositClearingAccountRequired, "depositClearingAccountRequired", 400);
QORVAN_CODE(kDiscardTargetRequired, "discardTargetRequired", 400);
QORVAN_CODE_AT(kDocumentLockedAt500, "documentLocked", 500);
QORVAN_CODE(kFulfillmentVisitConflict, "fulfillmentVisitConflict", 409);
QORVAN_CODE(kInvalidCampaignKind, "invalidCampaignKind", 400);
QORVAN_CODE(kInvalidCountedBalance, "invalidCountedBalance", 400);
// In the validate route this concerns the kind stored on the coupon row, not a field the request
// sent.
QORVAN_CODE(kInvalidCouponKind, "invalidCouponKind", 409);
QORVAN_CODE(kInvalidDateRange, "invalidDateRange", 400);
QORVAN_CODE(kInvalidHour, "invalidHour", 400);
QORVAN_CODE(kInvalidLineAmount, "invalidLineAmount", 400);
QORVAN_CODE(kInvalidMovementType, "invalidMovementType", 400);
QORVAN_CODE(kInvalidOpeningBalance, "invalidOpeningBalance", 400);
QORVAN_CODE(kInvalidPercent, "invalidPercent", 400);
QORVAN_CODE(kInvalidProfile, "invalidProfile", 400);
QORVAN_CODE(kInvalidRequest, "invalidRequest", 400);
// For a queue write that names an order which exists but carries no invoice; a request naming
// neither gets kOrderOrInvoiceRequired.
QORVAN_CODE_AT(kInvoiceRequiredForDelivery, "invoiceRequiredForDelivery", 409);
QORVAN_CODE(kItemIdRequired, "itemIdRequired", 400);
// UpsertPosDeliveryQueue turns sales::ErrNotDeliveryInvoice into this one.
QORVAN_CODE_AT(kNotDeliveryInvoiceAt409, "notDeliveryInvoice", 409);
QORVAN_CODE(kNoteRequired, "noteRequired", 400);
QORVAN_CODE(kOrderOrInvoiceRequired, "orderOrInvoiceRequired", 400);
QORVAN_CODE(kRegisterAlreadyClosed, "registerAlreadyClosed", 409);
QORVAN_CODE(kRegisterGLAccountRequired, "registerGLAccountRequired", 400);
QORVAN_CODE(kRegisterInUse, "registerInUse", 409);
QORVAN_CODE(kRegisterNotOpen, "registerNotOpen", 409);
QORVAN_CODE(kRegisterOpenOtherShift, "registerOpenOtherShift", 409);
QORVAN_CODE(kSessionIdRequired, "sessionIdRequired", 400);
QORVAN_CODE(kSettingsRequired, "settingsRequired", 400);
QORVAN_CODE(kTableNotFound, "tableNotFound", 409);
QORVAN_CODE(kTableNotMergeable, "tableNotMergeable", 409);
QORVAN_CODE(kTargetRegisterGLAccountRequired, "targetRegisterGLAccountRequired", 400);
QORVAN_CODE(kTargetRegisterInvalid, "targetRegisterInvalid", 400);
QORVAN_CODE(kTargetRegisterRequired, "targetRegisterRequired", 400);
QORVAN_CODE(kTransferTargetSessionRequired, "transferTargetSessionRequired", 409);
// The wire text is a sentence with spaces, unlike its neighbours.
QORVAN_CODE(kUsernameAndPasswordAreRequiredText, "username and password are required", 400);
QORVAN_CODE(kWarehouseIdRequired, "warehouseIdRequired", 400);
QORVAN_CODE(kWithdrawalDestinationAccountRequired, "withdrawalDestinationAccountRequired", 400);
QORVAN_CODE(kWorkShiftIdRequired, "workShiftIdRequired", 400);

}  // namespace qorvan::codes
