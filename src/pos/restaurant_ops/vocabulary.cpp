#include "pos/restaurant_ops/vocabulary.hpp"

#include "core/text.hpp"

namespace qorvan::restaurant {

const WordSet& productionCenterKinds() {
  static const WordSet kinds{"Kitchen", "Bar", "Coffee", "Dessert", "Packaging", "DisplayOnly", "PrinterOnly", "Prep"};
  return kinds;
}

const std::map<std::string, WordSet, std::less<>>& productionTaskTransitions() {
  // Nothing leads back; "Sent" may skip "Preparing".
  static const std::map<std::string, WordSet, std::less<>> moves{
      {"Pending", {"Sent", "Cancelled"}},
      {"Sent", {"Preparing", "Ready", "Rejected", "Cancelled"}},
      {"Preparing", {"Ready", "Rejected", "Cancelled"}},
      {"Ready", {"PickedUp", "Cancelled"}},
      {"PickedUp", {"Served", "Cancelled"}},
  };
  return moves;
}

std::optional<std::string> productionCenterKind(std::string_view kind) {
  const std::string_view k = core::text::trim_space(kind);
  if (!productionCenterKinds().contains(k)) return std::nullopt;
  return std::string(k);
}

bool productionTaskMoveAllowed(std::string_view from, std::string_view to) {
  if (from == to) return true;
  const auto& moves = productionTaskTransitions();
  auto it = moves.find(from);
  return it != moves.end() && it->second.contains(to);
}

}  // namespace qorvan::restaurant
