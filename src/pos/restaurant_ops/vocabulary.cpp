#include "pos/restaurant_ops/vocabulary.hpp"

#include "core/text.hpp"
#include "pos/restaurant_ops/states.hpp"

namespace qorvan::restaurant {

const WordSet& productionCenterKinds() {
  static const WordSet kinds{"Kitchen", "Bar", "Coffee", "Dessert", "Packaging", "DisplayOnly", "PrinterOnly", "Prep"};
  return kinds;
}

const std::map<std::string, WordSet, std::less<>>& productionTaskTransitions() {
  static const std::map<std::string, WordSet, std::less<>> moves = [] {
    std::map<std::string, WordSet, std::less<>> m;
    for (const auto& mv : states::kitchen_task::kMoves) m[std::string(mv.from)].emplace(mv.to);
    return m;
  }();
  return moves;
}

std::optional<std::string> productionCenterKind(std::string_view kind) {
  const std::string_view k = core::text::trim_space(kind);
  if (!productionCenterKinds().contains(k)) return std::nullopt;
  return std::string(k);
}

bool productionTaskMoveAllowed(std::string_view from, std::string_view to) {
  return core::moveAllowed(states::kitchen_task::kMoves, from, to);
}

}  // namespace qorvan::restaurant
