#pragma once
// The request and reply pieces the pharmacy and lab order routes share: the
// two order tables have the same header (episode, exam, patient, status,
// notes; the lab one a kind besides), read with the patient's name.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handler/work.hpp"
#include "clinic/visit_episodes.hpp"
#include "http/request.hpp"

namespace qorvan::clinic {

struct OrderHeader {
  std::string_view table;  // "pharmacyOrder" or "labOrder"
  bool kind = false;       // the lab orders' "Lab" or "Radiology"
};
inline constexpr OrderHeader kPharmacyOrders{"pharmacyOrder", false};
inline constexpr OrderHeader kLabOrders{"labOrder", true};

// The live orders, newest first; each filter (column, value) is exact, a
// NULL column counting as "".
nlohmann::json listOrders(const handler::Work& w, const OrderHeader& h,
                          const std::vector<std::pair<std::string, std::string>>& filters);
// One live order's reply object; nothing for none.
std::optional<nlohmann::json> readOrder(const handler::Work& w, const OrderHeader& h, int64_t id);
// The reply object of an order entered by hand.
nlohmann::json handOrderObject(const OrderHeader& h, int64_t id, int64_t patient, const std::string& patientTxt,
                               std::string_view status, const std::string& notes, std::string_view kind = {});

// The live patient's name; 400 "invalidPatient" without one.
std::string requirePatient(const handler::Work& w, int64_t patient);

// An order entered by hand for the live patient (requirePatient):
// insert(tx, user, now) writes it whole in one transaction and gives its
// id, and the reply (201) is its object (handOrderObject).
template <typename Insert>
void createHandOrder(http::Ctx& c, handler::Work& w, const OrderHeader& h, int64_t patient, std::string_view status,
                     const std::string& notes, std::string_view kind, Insert&& insert) {
  const std::string patientTxt = requirePatient(w, patient);
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  const int64_t id = w.write([&](db::Tx& tx) { return insert(tx, user, now); });
  c.json(201, {{"status", "ok"}, {"item", handOrderObject(h, id, patient, patientTxt, status, notes, kind)}});
}
// The objects of the body's list under key (at most 500); an absent or null
// list gives none, anything else 400 "invalidBody".
std::vector<nlohmann::json> bodyObjects(const nlohmann::json& b, const char* key);
// ":lineId" as an integer of at least 1, else 400 "invalidId".
int64_t pathLineIDOf(const http::Ctx& c);

}  // namespace qorvan::clinic
