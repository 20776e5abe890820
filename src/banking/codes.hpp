#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBeneficiaryRequired, "beneficiaryRequired", 400);
QORVAN_CODE(kInvalidBank, "invalidBank", 400);
QORVAN_CODE(kInvalidCardType, "invalidCardType", 400);
QORVAN_CODE(kInvalidChequeDesign, "invalidChequeDesign", 400);
QORVAN_CODE(kInvalidCommGl, "invalidCommGl", 400);
QORVAN_CODE(kInvalidFormType, "invalidFormType", 400);
QORVAN_CODE(kInvalidTaxGl, "invalidTaxGl", 400);
QORVAN_CODE(kInvalidValue, "invalidValue", 400);
QORVAN_CODE(kSourceAccountRequired, "sourceAccountRequired", 400);
QORVAN_CODE(kWalletCodeRequired, "walletCodeRequired", 400);

}  // namespace qorvan::codes
