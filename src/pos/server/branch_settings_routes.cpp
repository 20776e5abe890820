/*
 * Serves and stores the key/value settings of the session's branch. A read makes sure of the table
 * and replies with the loaded settings map. A write first turns the whole body into a list of
 * pairs, then updates or inserts them in one transaction and replies with the map as loaded
 * afterwards. Delivery settings live under two key names, and a write to either sets both to one
 * normalised value.
 */
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "pos/server/module.hpp"
#include "sales/till/branch_settings.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using KeyValue = std::pair<std::string, std::string>;

// Keys outside the defaults that the workshop's settings screen writes and
// the workshop reads.
const std::set<std::string, std::less<>>& workshopSettingKeys() {
  // The transparent comparator lets storableKey look up a string_view without building a string.
  static const std::set<std::string, std::less<>> keys{
      "maintenance.repair.laborTaxId",        "maintenance.repair.estimateVarianceWarnPercent",
      "maintenance.repair.requireTestPassed", "maintenance.repair.defaultCostWarehouseId",
      "maintenance.repair.guaranteeDays",     "maintenance.warranty.agentRecoveryRevenueAccountCardId",
  };
  return keys;
}

bool storableKey(std::string_view key) {
  return !key.empty() && (posBranchSettingDefaults().count(std::string(key)) || workshopSettingKeys().count(key));
}

// One written key as the pairs to store: each delivery alias pair takes one
// normalised value under both keys.
std::vector<KeyValue> expandDeliverySettingWriteKeys(std::string_view rawKey, std::string_view rawValue) {
  const std::string key(text::trim_space(rawKey));
  const std::string value(text::trim_space(rawValue));
  // Either alias writes both keys, so readers of the two names agree. The value is compared
  // exactly, and anything but the two named choices becomes "beforeDispatch".
  if (key == "delivery.payWhen" || key == "restaurant.delivery.payWhen") {
    const std::string v = (value == "atPostOnly" || value == "onDelivery") ? value : "beforeDispatch";
    return {{"delivery.payWhen", v}, {"restaurant.delivery.payWhen", v}};
  }
  if (key == "delivery.queueAt" || key == "restaurant.delivery.queueAt") {
    // Case does not matter here: "ATPOST" is stored as "atPost", and any other text, even an empty
    // one, as "atFire".
    const std::string v = text::to_lower(value) == "atpost" ? "atPost" : "atFire";
    return {{"delivery.queueAt", v}, {"restaurant.delivery.queueAt", v}};
  }
  return {{key, value}};
}

void replySettings(http::Ctx& c, int64_t branchID, const ledger::BranchSettings& settings) {
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  for (const auto& [k, v] : settings) s[k] = v;
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"branchId", branchID}, {"settings", std::move(s)}}.dump());
}

}  // namespace

void GetPosBranchSettings(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosBranchSettingSchema);
  const int64_t branchID = w.branch();
  replySettings(c, branchID, loadPosBranchSettingsMap(w.ctx(), w.db(), branchID));
}

void PutPosBranchSettings(http::Ctx& c) {
  handler::Work w(c);
  const int64_t branchID = w.branch();
  // Rows are stored per branch, so a session without one is refused before the body is looked at.
  if (branchID <= 0) throw core::Error::refusal(codes::kSessionBranchRequired);
  w.ensure(ensurePosBranchSettingSchema);
  const std::optional<nlohmann::json> body = core::parseJsonBody(c.req().body);
  if (!body || !body->is_object()) handler::fail("invalidBody");
  // Collected in full before the transaction opens: one value that is not a string refuses the
  // request with nothing written.
  std::vector<KeyValue> written;
  if (auto it = body->find("settings"); it != body->end() && !it->is_null()) {
    if (!it->is_object()) handler::fail("invalidBody");
    // The parsed object is walked in key order. When a body holds both payWhen aliases,
    // "restaurant.delivery.payWhen" comes last and its value ends up under both keys.
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) handler::fail("invalidBody");
      for (auto& kv : expandDeliverySettingWriteKeys(k, v.get<std::string>())) written.push_back(std::move(kv));
    }
    if (it->empty()) handler::fail("settingsRequired");
  } else {
    handler::fail("settingsRequired");
  }
  const int64_t userID = w.user().ID > 0 ? w.user().ID : 0;
  w.write([&](db::Tx& tx) {
    for (const auto& [key, raw] : written) {
      // An unknown key is passed over without an error, and the other keys of the request are
      // still stored.
      if (!storableKey(key)) continue;
      const std::string value = text::cut_bytes(raw, handler::kTextColumnChars);
      // Only a live row is updated; a key whose rows are all marked deleted gets a new row.
      auto row = tx.query_row(w.ctx(),
                              "SELECT FIRST 1 \"posBranchSettingId\" FROM \"posBranchSetting\" "
                              "WHERE \"posBranchSettingBranchId\" = ? AND \"posBranchSettingKey\" = ? "
                              "AND \"posBranchSettingIsDeleted\" IS DISTINCT FROM TRUE",
                              {branchID, key});
      if (row) {
        tx.exec(w.ctx(),
                "UPDATE \"posBranchSetting\" SET \"posBranchSettingValue\" = ?, \"posBranchSettingUserId\" = ?, "
                "\"posBranchSettingDateTime\" = CURRENT_TIMESTAMP WHERE \"posBranchSettingId\" = ?",
                {value, userID, row->get_int64(0)});
      } else {
        tx.exec(w.ctx(),
                "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
                "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\", \"posBranchSettingUserId\", "
                "\"posBranchSettingDateTime\") VALUES (?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
                {branchID, key, value, userID});
      }
    }
  });
  replySettings(c, branchID, loadPosBranchSettingsMap(w.ctx(), w.db(), branchID));
}

}  // namespace qorvan::pos
