#pragma once
// The till's wallet routes: gift cards, loyalty value, store credit, and the
// check of a supervisor's name and password.
#include "http/request.hpp"

namespace qorvan::pos {

void LookupPosGiftCard(http::Ctx& c);
void RedeemPosGiftCard(http::Ctx& c);
void IssuePosGiftCard(http::Ctx& c);

void LookupPosLoyalty(http::Ctx& c);
void RedeemPosLoyalty(http::Ctx& c);
void EarnPosLoyalty(http::Ctx& c);
void LookupPosStoreCredit(http::Ctx& c);
void RedeemPosStoreCredit(http::Ctx& c);
void CreditPosStoreCredit(http::Ctx& c);

void VerifyPosSupervisor(http::Ctx& c);

}  // namespace qorvan::pos
