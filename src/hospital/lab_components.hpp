#pragma once
// Lab result components: the values entered per component of a line's
// test, read back with the component's name, checked before an approval
// (every component filled, values out of the normal range "Abnormal"), and
// the components of a service for the result entry form.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The line's live results in result id order; [] without any. Throws when
// the tables cannot be ensured or read.
nlohmann::json loadLabLineComponentResults(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t lineID);
// Replaces the line's live set with components ({componentId, valueTxt,
// numeric, flag}; ids not above 0 skipped) on the caller's transaction; an
// empty list keeps the stored set.
void saveLabLineComponentResults(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t userID,
                                 const core::CivilTime& at, const nlohmann::json& components);
// 400 "labComponentsIncomplete" when a line's test has more components than
// filled values; flags out-of-range values "Abnormal" on the way. A failed
// read is thrown as the database's error.
void validateLabComponentsForApprove(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID);

void ListServiceResultComponentsForLab(http::Ctx& c);

}  // namespace qorvan::hospital
