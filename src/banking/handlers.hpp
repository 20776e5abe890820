#pragma once
// The HTTP glue of banks, cheque designs, company bank accounts, payment
// methods and card types: each parses and checks the request, takes the session's database,
// ensures the tables, runs the work in one transaction and replies.
#include "http/request.hpp"

namespace qorvan::banking {

void ListBankChequeDesigns(http::Ctx& c);
void CreateBankChequeDesign(http::Ctx& c);
void UpdateBankChequeDesign(http::Ctx& c);
void DeleteBankChequeDesign(http::Ctx& c);

void ListBanks(http::Ctx& c);
void CreateBank(http::Ctx& c);
void UpdateBank(http::Ctx& c);
void DeleteBank(http::Ctx& c);

void ListBankAccounts(http::Ctx& c);
void CreateBankAccount(http::Ctx& c);
void UpdateBankAccount(http::Ctx& c);
void DeleteBankAccount(http::Ctx& c);

void ListPaymentMethods(http::Ctx& c);
void GetPaymentMethod(http::Ctx& c);
void CreatePaymentMethod(http::Ctx& c);
void UpdatePaymentMethod(http::Ctx& c);
void DeletePaymentMethod(http::Ctx& c);

void ListBankCardTypes(http::Ctx& c);
void CreateBankCardType(http::Ctx& c);
void UpdateBankCardType(http::Ctx& c);
void DeleteBankCardType(http::Ctx& c);

}  // namespace qorvan::banking
