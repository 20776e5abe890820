#pragma once
// The blood bank: units with a code unique among live units (typed, or the
// next suggested "BB-" number) and transfusions, each giving one unit to a
// patient and marking it "Used" in the same transaction.
#include <functional>

#include "handler/live_unique.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// GET /blood-bank-units
void ListBloodBankUnits(http::Ctx& c);
// POST /blood-bank-units
void CreateBloodBankUnit(http::Ctx& c);
// GET /blood-transfusions
void ListBloodTransfusions(http::Ctx& c);
// POST /blood-transfusions
void CreateBloodTransfusion(http::Ctx& c);

namespace testing {
// Called inside a transfusion's transaction before the unit is marked; a
// throw fails it there. Unset by nullptr.
void setUnitMarkFault(std::function<void()> fault);
}  // namespace testing

const handler::LiveUnique& bloodBankUnitCodeRule();

}  // namespace qorvan::hospital
