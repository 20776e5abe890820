/*
 * Binds each refusal constant to the name sent to the client and to its HTTP status. The names are
 * part of the client contract, so changing a string changes what callers must match on, while
 * renaming a constant touches only the C++ side.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAllocLinesRequired, "allocLinesRequired", 400);
QORVAN_CODE(kAmountExceedsOpenBalance, "amountExceedsOpenBalance", 400);
QORVAN_CODE(kBankAccountBranchMismatch, "bankAccountBranchMismatch", 400);
QORVAN_CODE(kBankMismatch, "bankMismatch", 400);
QORVAN_CODE(kBeneficiaryCustomerMismatch, "beneficiaryCustomerMismatch", 400);
QORVAN_CODE(kBeneficiaryInactive, "beneficiaryInactive", 400);
QORVAN_CODE(kBeneficiaryVendorMismatch, "beneficiaryVendorMismatch", 400);
QORVAN_CODE(kCashRequiresTreasury, "cashRequiresTreasury", 400);
// The one 500 here. PaySalesInstallment raises it when the receipt is already posted but the
// installment row could not be updated, so the request itself was acceptable.
QORVAN_CODE(kCollectSyncFailed, "collectSyncFailed", 500);
QORVAN_CODE(kCommissionGlRequired, "commissionGlRequired", 400);
QORVAN_CODE(kCommissionTaxGlRequired, "commissionTaxGlRequired", 400);
QORVAN_CODE(kDuplicateInvoiceAllocation, "duplicateInvoiceAllocation", 400);
QORVAN_CODE(kInvalidAllocLine, "invalidAllocLine", 400);
QORVAN_CODE(kInvalidBankIn, "invalidBankIn", 400);
QORVAN_CODE(kInvalidBeneficiary, "invalidBeneficiary", 400);
QORVAN_CODE(kInvalidChequeDate, "invalidChequeDate", 400);
QORVAN_CODE(kInvoiceFullyPaid, "invoiceFullyPaid", 400);
QORVAN_CODE(kNonCashRequiresBankAccount, "nonCashRequiresBankAccount", 400);
QORVAN_CODE(kPaymentMethodCreditRejected, "paymentMethodCreditRejected", 400);

}  // namespace qorvan::codes
