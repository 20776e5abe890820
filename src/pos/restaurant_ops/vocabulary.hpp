#pragma once
// The kitchen's fixed words: the kinds of production center and the moves a
// kitchen task may make between its statuses. Filled before the first
// request and only read afterwards.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qorvan::restaurant {

using WordSet = std::set<std::string, std::less<>>;

// "Kitchen", "Bar", ... compared exactly, letter case included.
const WordSet& productionCenterKinds();
// Status -> the statuses that may follow it; final statuses have no entry.
const std::map<std::string, WordSet, std::less<>>& productionTaskTransitions();

// The trimmed kind when it is one of the kinds, else nothing.
std::optional<std::string> productionCenterKind(std::string_view kind);
// Whether a task may go from one status to the other: a listed move, or the
// same status again (a repeated request).
bool productionTaskMoveAllowed(std::string_view from, std::string_view to);

}  // namespace qorvan::restaurant
