#pragma once
// Three key figures for hospital management over a day range: the average
// length of stay, the room occupancy with the nights accrued, and revenue
// per doctor.
#include <optional>
#include <string>

#include "core/civil_time.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// Two days at midnight; queries take [from, to + 1 day).
struct ReportDateRange {
  core::CivilTime from, to;
};
// Blank values default to the first of the month and today of now; a
// non-blank value must be YYYY-MM-DD, else "invalidDate" (400); a range
// given backwards is swapped.
ReportDateRange parseReportDateRange(std::string_view from, std::string_view to, const core::CivilTime& now);
// The day after the range's last, the query's exclusive end.
core::CivilTime rangeEnd(const ReportDateRange& r);

void ReportAverageLOS(http::Ctx& c);
void ReportRoomOccupancyRate(http::Ctx& c);
void ReportDoctorRevenue(http::Ctx& c);

}  // namespace qorvan::hospital
