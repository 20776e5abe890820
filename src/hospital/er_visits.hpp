#pragma once
// Emergency room visits: each opens a visit episode of its own (origin
// "ER") in the same transaction, moves through triage and care, and charges
// the services given as approved "ERVisit" lines of that episode.
#include <functional>

#include "http/request.hpp"

namespace qorvan::hospital {

// GET /er-visits
void ListERVisits(http::Ctx& c);
// POST /er-visits
void CreateERVisit(http::Ctx& c);
// GET /er-visits/:id
void GetERVisit(http::Ctx& c);
// PUT /er-visits/:id
void UpdateERVisit(http::Ctx& c);
// POST /er-visits/:id/status
void PatchERVisitStatus(http::Ctx& c);
// POST /er-visits/:id/services
void AddERVisitService(http::Ctx& c);

namespace testing {
// Called with the new episode's id before the visit is inserted; a throw
// fails the create. Unset by nullptr.
void setERVisitInsertFault(std::function<void(int64_t episodeID)> fn);
}  // namespace testing

}  // namespace qorvan::hospital
