/*
 * Gives the refusals thrown through core::Error::coded one constant each, so a call site repeats
 * neither the wire text nor the status. Here 400 marks unusable input, 404 an unknown coupon or
 * gift card, 409 a state that forbids the operation and 403 a missing supervisor.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kCodeRequired, "codeRequired", 400);
QORVAN_CODE(kCouponConflict, "couponConflict", 409);
QORVAN_CODE(kCouponInactive, "couponInactive", 409);
QORVAN_CODE(kCouponNotFound, "couponNotFound", 404);
QORVAN_CODE(kFulfillmentProfileMismatch, "fulfillmentProfileMismatch", 400);
QORVAN_CODE(kFulfillmentTableConflict, "fulfillmentTableConflict", 400);
QORVAN_CODE(kGiftCardInactive, "giftCardInactive", 409);
QORVAN_CODE(kGiftCardNotFound, "giftCardNotFound", 404);
QORVAN_CODE(kInsufficientBalance, "insufficientBalance", 409);
QORVAN_CODE(kInvalidFulfillment, "invalidFulfillment", 400);
QORVAN_CODE(kInvalidStatus, "invalidStatus", 400);
// Answered as 400, unlike the 404 of coupons and gift cards.
QORVAN_CODE(kRegisterNotFound, "registerNotFound", 400);
QORVAN_CODE(kRegisterNotTreasury, "registerNotTreasury", 400);
QORVAN_CODE(kSupervisorRequired, "supervisorRequired", 403);

}  // namespace qorvan::codes
