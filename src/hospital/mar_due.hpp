#pragma once
// Which medication doses of admitted patients are due now: the dispensed
// pharmacy lines of the admission's episode and its active plans not yet
// supplied through a line, each against the doses recorded for it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// The administration's order line and the line's dose and interval, added
// when older tables lack them; failures are logged and ignored.
void ensureMARPharmacyLineLink(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Never given: due; an interval of 0 or less: due; given with no time: not
// due; else due from the latest dose plus the interval on (as stored clock
// readings).
bool marDoseDueNow(int64_t givenCount, int64_t freqHours, const std::optional<core::CivilTime>& latest,
                   const core::CivilTime& now);

// The due items of the live admission, pharmacy lines first (line order),
// then plans (plan order); none without an episode. A failing pharmacy read
// throws; plans that cannot be read are left out. andWhere (" AND ..." over
// the admission "a", with its params) limits the admissions read, as a
// branch's list does.
nlohmann::json listMARDueDosesForAdmission(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t admissionID, const core::CivilTime& now,
                                           const std::string& andWhere = {},
                                           const std::vector<db::Value>& andParams = {});

// The due items of every admitted patient, counted; (0, false) when a read
// fails. A fixed number of statements, whatever the number of patients.
std::pair<int64_t, bool> countMARDueDosesAdmitted(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                  const core::CivilTime& now);

}  // namespace qorvan::hospital
