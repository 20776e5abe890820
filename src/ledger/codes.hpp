/*
 * Names each refusal as a constant holding its wire text and HTTP status, so that code which
 * throws one never spells either out. 400 is the usual status; a conflict with existing data
 * answers 409, and the texts are what a client sees, so changing one changes the interface.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAccountCardMustBeDetail, "accountCardMustBeDetail", 400);
QORVAN_CODE(kAccountCardNotFound, "accountCardNotFound", 400);
QORVAN_CODE(kAccountCardRequired, "accountCardRequired", 400);
QORVAN_CODE(kAccountInUseJournal, "accountInUseJournal", 409);
QORVAN_CODE(kAccountInUsePosted, "accountInUsePosted", 409);
QORVAN_CODE(kAccountNotFound, "accountNotFound", 404);
// This wire text holds a space, unlike its neighbours; it is sent as written.
QORVAN_CODE(kInvalidAccountIdText, "invalid accountId", 400);
QORVAN_CODE(kInvalidAccountCard, "invalidAccountCard", 400);
QORVAN_CODE(kInvalidAccountCardParent, "invalidAccountCardParent", 400);
QORVAN_CODE(kInvalidCurrencyCommitment, "invalidCurrencyCommitment", 400);
QORVAN_CODE(kInvalidCurrencyRate, "invalidCurrencyRate", 400);
QORVAN_CODE(kInvalidEndParent, "invalidEndParent", 400);
QORVAN_CODE(kInvalidFile, "invalidFile", 400);
QORVAN_CODE(kInvalidMainParent, "invalidMainParent", 400);
QORVAN_CODE(kInvalidOpeningBalanceSide, "invalidOpeningBalanceSide", 400);
QORVAN_CODE(kInvalidSource, "invalidSource", 400);
QORVAN_CODE(kJournalAccountRequired, "journalAccountRequired", 400);
// A 500, since the request is not at fault when the journal tables are absent.
QORVAN_CODE(kJournalSchemaMissing, "journalSchemaMissing", 500);
QORVAN_CODE(kJournalUnbalanced, "journalUnbalanced", 400);
QORVAN_CODE(kLineBothSides, "lineBothSides", 400);
QORVAN_CODE(kManagedAccountCard, "managedAccountCard", 409);
// The same wire text as kManagedAccountCard but with status 400, so one text can arrive with
// either status and the throwing code picks which by the constant.
QORVAN_CODE_AT(kManagedAccountCardAt400, "managedAccountCard", 400);
QORVAN_CODE(kOpeningBalanceAlreadyPosted, "openingBalanceAlreadyPosted", 400);
QORVAN_CODE(kOpeningBalanceCardMissing, "openingBalanceCardMissing", 400);
QORVAN_CODE(kParentAccountCardRequired, "parentAccountCardRequired", 400);
QORVAN_CODE(kParentMustBeAggregate, "parentMustBeAggregate", 400);
QORVAN_CODE(kTypeRequired, "typeRequired", 400);

}  // namespace qorvan::codes
