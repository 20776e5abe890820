#pragma once
// The exam as every exam reply shows it: the row, its three kinds of lines,
// its ICD codes and its field values.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"
#include "handler/work.hpp"
#include "session/user_info.hpp"

namespace qorvan::clinic {

// The booking's live exam with the highest id; nothing without one. The
// row carries no "icdCodes".
std::optional<nlohmann::ordered_json> loadClinicalExamByBooking(const core::Context& ctx, const db::Querier& q,
                                                                int64_t bookingID);
// The live exam with the id; nothing without one (or for an id no INTEGER
// holds).
std::optional<nlohmann::ordered_json> loadClinicalExamByID(const core::Context& ctx, const db::Querier& q,
                                                           int64_t examID);

// {"status":"ok","item":exam, "drugLines", "labLines", "procedureLines",
// "icdCodes", "vitalValues", "dynamicValues"}; a list that cannot be read
// comes back empty and logs one line.
nlohmann::ordered_json clinicalExamReply(const handler::Work& w, nlohmann::ordered_json exam);

// Whose work the doctor's lists show: empty shows nothing, an id above 0
// that doctor's, 0 everyone's.
struct DoctorExamScope {
  int64_t doctorID = 0;
  bool empty = false;
};
// A doctor without the bypass sees his own employee party's work whatever
// he asks, else the asked "doctorId"'s, else nothing; others the asked
// doctor's, else their own employee party's, else everyone's.
DoctorExamScope resolveDoctorExamScope(const session::UserInfo& user, std::string_view doctorParam);

}  // namespace qorvan::clinic
