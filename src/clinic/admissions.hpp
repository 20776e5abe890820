#pragma once
// What the admissions and the surgical cases share: room and bed marks and
// the release of a room an admission leaves.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::clinic {

inline constexpr std::string_view kRoomOccupied = "مشغولة";
inline constexpr std::string_view kRoomEmpty = "فارغة";

// The live room "مشغولة", stamped with the database's time.
void markRoomOccupied(const core::Context& ctx, const db::Querier& q, int64_t roomID);
void setBedStatus(const core::Context& ctx, const db::Querier& q, int64_t bedID, std::string_view status);
// The room "فارغة" when no other Admitted admission and no open stay holds it.
void releaseRoomAfterAdmissionMove(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t admissionID);

namespace testing {
// Called with each charge line's source kind just before an admission,
// transfer or completion writes it; a throw fails the write there. Unset by
// nullptr.
void setChargeLineFault(std::function<void(std::string_view sourceKind)> fault);
void chargeLineFault(std::string_view sourceKind);
}  // namespace testing

}  // namespace qorvan::clinic
