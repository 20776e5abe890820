/*
 * Turns the token text of permission profiles into lists, sets and one comparable spelling, and
 * holds the alias and template tables this rests on. Raw text enters through
 * ParsePermissionTokens; expansion, stripping, counting and the row form all build on its result.
 * Expansion and stripping pass the tokens through a std::set, so texts with the same tokens come
 * out as the same string, and template codes are found by comparing such strings. Role names take
 * another path, through word lists tried in a fixed order where the first match wins.
 */
#include "auth/token_lists.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace qorvan::auth {

namespace {

// The set's byte-wise order is what makes the result comparable: equal sets give equal text,
// whatever order the tokens were written in.
std::string joinSet(const std::set<std::string>& s) {
  std::string out;
  for (const auto& t : s) {
    if (!out.empty()) out.push_back(',');
    out.append(t);
  }
  return out;
}

// Differs from the maintenance-coordinator template, which holds just the first eight of these
// twelve tokens. Since template codes are inferred by comparing whole lists, this text equals no
// template in the table. workshopCoordinatorTokens returns a view into this string, so it must
// stay a constant that outlives its callers.
const std::string kWorkshopCoordinatorResult =
    "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,maintenance.invoice.reject,"
    "maintenance.materialRequest.approveAny,maintenance.price.edit,maintenance.warranty.decide,"
    "maintenance.reports.read,maintenance.evaluate,maintenance.warehouse.techIssues.read,maintenance.damage.read,"
    "maintenance.request.deliver";

}  // namespace

// The code must match exactly, case included. A code that is renamed in the table but not in
// InferOpsTemplateTokensFromRoleName gives "" here, which callers cannot tell from a role name
// that matched nothing.
std::string templateTokens(std::string_view code) {
  for (const auto& t : opsPermissionTemplates()) {
    if (t.code == code) return std::string(t.tokens);
  }
  return {};
}

std::string_view workshopCoordinatorTokens() { return kWorkshopCoordinatorResult; }

std::vector<std::string> ParsePermissionTokens(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The index runs one past the last character and treats the end as a separator, so the final
  // piece needs no code after the loop. For "a,,B;b" the pieces are "a", "", "B" and "b"; the
  // empty one is dropped and "b" repeats "B", which leaves ["a", "B"].
  for (size_t i = 0; i <= text.size(); ++i) {
    bool sep = i == text.size();
    if (!sep) {
      char c = text[i];
      sep = c == ',' || c == ';' || c == '|' || c == ' ' || c == '\t' || c == '\n';
    }
    if (!sep) continue;
    std::string_view piece = core::text::trim_space(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    bool seen =
        std::any_of(out.begin(), out.end(), [&](const std::string& t) { return core::text::equal_fold(t, piece); });
    if (!seen) out.emplace_back(piece);
  }
  return out;
}

// With no token in the text the result is "" (a text of separators alone
// carries nothing worth keeping).
std::string ExpandPermissionTokensDualWrite(std::string_view text) {
  auto tokens = ParsePermissionTokens(text);
  if (tokens.empty()) return {};
  std::set<std::string> set(tokens.begin(), tokens.end());
  for (const auto& p : restaurantOperationalAliasPairs()) {
    // The lookup is exact, although parsing drops repeats ignoring case: "ops.fire" becomes
    // "ops.fire,restaurant.fire", while "Ops.Fire" gains no partner.
    if (set.count(std::string(p.older)) || set.count(std::string(p.newer))) {
      set.emplace(p.older);
      set.emplace(p.newer);
    }
  }
  return joinSet(set);
}

std::string StripRestaurantOperationalAliases(std::string_view text) {
  auto tokens = ParsePermissionTokens(text);
  if (tokens.empty()) return {};
  std::set<std::string> set(tokens.begin(), tokens.end());
  for (const auto& p : restaurantOperationalAliasPairs()) {
    // An older name without its newer partner stays, so this step alone never loses an operation.
    if (set.count(std::string(p.newer))) set.erase(std::string(p.older));
  }
  return joinSet(set);
}

// The order matters. Expanding first guarantees that each older name has its newer one beside it,
// so stripping can then remove it: "restaurant.kds" becomes "ops.kds,restaurant.kds" and then
// "ops.kds". Stripping first would leave both names in the result.
std::string CanonicalPermissionCatalogTxt(std::string_view text) {
  return StripRestaurantOperationalAliases(ExpandPermissionTokensDualWrite(text));
}

int CountRestaurantOperationalOnly(std::string_view text) {
  std::set<std::string> set;
  // Lower-casing makes this count wider than the expansion: "Restaurant.Fire" counts as one pair
  // here, but ExpandPermissionTokensDualWrite does not recognise it.
  for (auto& t : ParsePermissionTokens(text)) set.insert(core::text::ascii_lower(t));
  int n = 0;
  for (const auto& p : restaurantOperationalAliasPairs()) {
    if (set.count(std::string(p.older)) && !set.count(std::string(p.newer))) ++n;
  }
  return n;
}

// Full-access labels are tested first because they are not in the template table. Otherwise the
// whole canonical list must equal a template's: "restaurant.kds" becomes "ops.kds" and gives
// "kitchen", while one token more or less gives "".
std::string InferPermissionTemplateCodeFromTxt(std::string_view text) {
  if (IsFullAccessPermissionLabel(text)) return "full-access";
  std::string c = CanonicalPermissionCatalogTxt(text);
  if (c.empty()) return {};
  // Built once, on the first call that gets this far. The templates go through the same canonical
  // form as the input, so their order in the table need not be sorted.
  static const std::vector<std::pair<std::string, std::string>> canonical = [] {
    std::vector<std::pair<std::string, std::string>> v;
    for (const auto& t : opsPermissionTemplates())
      v.emplace_back(std::string(t.code), CanonicalPermissionCatalogTxt(t.tokens));
    return v;
  }();
  for (const auto& [code, tokens] : canonical) {
    if (tokens == c) return code;
  }
  return {};
}

// The order of the tests is the rule for names that match several lists, so moving a test changes
// the tokens such roles are given. Specific combinations come before the broad lists: "maintenance
// reception" must reach the workshop block before the reception words further down give it the
// nurse template.
std::string InferOpsTemplateTokensFromRoleName(std::string_view roleName) {
  if (NormalizeAccessText(roleName).empty()) return {};
  struct {
    std::string_view role;
    bool any(const std::vector<std::string>& words) const { return HasAnyAccessWord(role, words); }
  } r{roleName};
  static const std::vector<std::string> kitchen = {"kitchen", "cook", "chef", "مطبخ", "طباخ", "شيف"};
  static const std::vector<std::string> printer = {"printer", "print", "طباعة"};
  static const std::vector<std::string> doctor = {"doctor", "physician", "طبيب", "دكتور"};
  static const std::vector<std::string> clinic = {"clinic", "عيادة", "عيادات"};
  static const std::vector<std::string> store = {"store", "storekeeper", "مخزن", "أمين"};
  static const std::vector<std::string> techOrWorkshop = {"technician", "فني",         "tech",    "ورشة",
                                                          "صيانة",      "maintenance", "workshop"};
  static const std::vector<std::string> workshop = {"maintenance", "صيانة", "workshop", "ورشة"};
  static const std::vector<std::string> coordinator = {"coordinator", "منسق", "dispatch", "تنسيق"};
  static const std::vector<std::string> technician = {"technician", "فني", "tech"};
  static const std::vector<std::string> reception = {"reception", "استقبال"};
  static const std::vector<std::string> workshopManager = {"manager", "مدير"};
  static const std::vector<std::string> nursingReceptionPharmacy = {"nurse",     "ممرض",    "ممرضة",     "receptionist",
                                                                    "reception", "استقبال", "استقبالية", "pharmacist",
                                                                    "pharmacy",  "صيدلي",   "صيدلة"};
  static const std::vector<std::string> cashierDriver = {"cashier", "كاشير", "driver", "سائق"};
  static const std::vector<std::string> floorService = {"waiter", "server", "captain", "runner", "host",
                                                        "نادل",   "كابتن",  "رانر",    "مضيف"};
  static const std::vector<std::string> manager = {"manager", "supervisor", "مدير", "مشرف"};

  bool callCentre =
      (r.any({"كول"}) && r.any({"سنتر"})) || (r.any({"call"}) && r.any({"center"})) || r.any({"callcenter"});

  if (r.any(kitchen)) return templateTokens("kitchen");
  if (r.any(printer)) return templateTokens("printer");
  if (r.any(doctor)) return r.any(clinic) ? templateTokens("clinic-doctor") : templateTokens("hospital-doctor");
  // Every word of the workshop list is also in techOrWorkshop, so a store role of a workshop is
  // settled here, ahead of the coordinator test. The store test inside the next block is therefore
  // reached only by call-centre names.
  if (r.any(store) && r.any(techOrWorkshop)) return templateTokens("maintenance-storekeeper");
  if (r.any(workshop) || callCentre) {
    if (r.any(coordinator)) return kWorkshopCoordinatorResult;
    if (r.any(store)) return templateTokens("maintenance-storekeeper");
    if (r.any(technician)) return templateTokens("maintenance-technician");
    // A call-centre name that got this far ends here, so the manager test below applies to
    // workshop names alone.
    if (r.any(reception) || callCentre) return templateTokens("maintenance-reception");
    if (r.any(workshopManager)) return kWorkshopCoordinatorResult;
  }
  // Workshop names that matched no inner test also arrive here and are tried against the general
  // lists. "workshop supervisor" is such a case: "supervisor" is missing from workshopManager but
  // present in manager, so it gets the ops-manager template.
  if (r.any(nursingReceptionPharmacy)) return templateTokens("hospital-nurse");
  if (r.any(cashierDriver)) return templateTokens("cashier");
  if (r.any(floorService)) return templateTokens("waiter");
  if (r.any(manager)) return templateTokens("ops-manager");
  return {};
}

bool IsFullAccessPermission(std::string_view text) { return IsFullAccessPermissionLabel(text); }

// Both names are lower case, which CountRestaurantOperationalOnly relies on when it looks them up
// in its lower-cased set.
const std::vector<OperationalAliasPair>& restaurantOperationalAliasPairs() {
  static const std::vector<OperationalAliasPair> pairs = {
      {"restaurant.fire", "ops.fire"},
      {"restaurant.kds", "ops.kds"},
      {"restaurant.print", "ops.print"},
      {"restaurant.service", "ops.service"},
  };
  return pairs;
}

// The views point at string literals, so entries may be kept for the life of the program. Two
// templates with the same canonical tokens would both infer the code of the earlier one.
const std::vector<PermissionTemplate>& opsPermissionTemplates() {
  static const std::vector<PermissionTemplate> templates = {
      {"cashier",
       "ops.fire,ops.service,restaurant.floor,restaurant.settle,delivery.view,delivery.assign,delivery.transition,"
       "pharmacy.dispense,reception.*"},
      {"kitchen", "ops.kds"},
      {"waiter", "ops.fire,ops.service,restaurant.floor"},
      {"printer", "ops.print"},
      {"ops-manager", "ops.fire,ops.kds,ops.service,ops.print,ops.settings"},
      {"hospital-nurse", "hospital.admit,hospital.discharge,hospital.lab.approve,pharmacy.clinical,reception.pay"},
      {"hospital-doctor", "clinic.doctor,hospital.admit,hospital.discharge,hospital.or,hospital.lab.approve"},
      {"clinic-doctor", "clinic.doctor,reception.pay"},
      {"maintenance-technician",
       "maintenance.ticket.work,maintenance.ticket.submit,maintenance.materialRequest.create,maintenance.damage.create,"
       "maintenance.damage.read"},
      {"maintenance-storekeeper",
       "maintenance.materialRequest.approve,maintenance.warehouse.techIssues.read,maintenance.damage.read"},
      {"maintenance-reception",
       "maintenance.request.create,maintenance.request.print,maintenance.request.cancel,maintenance.quote.confirm,"
       "maintenance.evaluate,maintenance.request.deliver"},
      {"maintenance-coordinator",
       "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,maintenance.invoice.reject,"
       "maintenance.materialRequest.approveAny,maintenance.price.edit,maintenance.warranty.decide,"
       "maintenance.reports.read"},
  };
  return templates;
}

// The entries are directed, not symmetric: "delivery.view" lists "delivery.transition", but
// "delivery.transition" lists only "delivery.assign". Likewise
// "maintenance.materialRequest.approve" lists the approveAny token and not the other way round.
OperationAliasMap OperationalAliasTable() {
  return {
      {"delivery.view", {"delivery.assign", "delivery.transition"}},
      {"delivery.assign", {"delivery.view", "delivery.transition"}},
      {"delivery.transition", {"delivery.assign"}},
      {"maintenance.materialRequest.approve", {"maintenance.materialRequest.approveAny"}},
  };
}

std::vector<std::string> tokensFromPermissionTxt(std::string_view text) {
  auto parsed = ParsePermissionTokens(text);
  bool star = std::find(parsed.begin(), parsed.end(), "*") != parsed.end();
  // Parsing has already removed repeats, so "*,*" counts as a lone star and stays ["*"]. With
  // other tokens the star is renamed and moved last: "a,*,b" gives ["a", "b", "legacy.star"].
  if (!star || parsed.size() == 1) return parsed;
  std::vector<std::string> out;
  for (auto& t : parsed) {
    if (t != "*") out.push_back(std::move(t));
  }
  out.emplace_back("legacy.star");
  return out;
}

// Repeats survive on purpose of comparison: rows ["a", "a"] give "a,a", which differs from the key
// "a". Use canonicalTokenSet where repeats must not count.
std::string permissionTokenSetKey(const std::vector<std::string>& tokens) {
  std::vector<std::string> keys;
  for (const auto& t : tokens) {
    std::string n = NormalizeAccessText(t);
    if (!n.empty()) keys.push_back(std::move(n));
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out.push_back(',');
    out.append(k);
  }
  return out;
}

std::set<std::string> canonicalTokenSet(const std::vector<std::string>& tokens) {
  std::set<std::string> out;
  for (const auto& t : tokens) {
    std::string n = NormalizeAccessText(t);
    if (!n.empty()) out.insert(std::move(n));
  }
  return out;
}

std::set<std::string> canonicalTokenSetForDriftCompare(const std::vector<std::string>& tokens) {
  auto s = canonicalTokenSet(tokens);
  // Only a lone "legacy.star" is read as "*"; beside other tokens it stays an ordinary member of
  // the set.
  if (s.size() == 1 && *s.begin() == "legacy.star") return {"*"};
  return s;
}

}  // namespace qorvan::auth
