/*
 * Turns one row of the shared device SELECT into the JSON object the registry answers, for the
 * list and for the loader alike. The stored times become text first, the warranty helper in
 * devices.cpp then derives the period of the stored kind, and the shop fields and the loader-only
 * values follow.
 */
#include "workshop/server/device_sql.hpp"

#include <string>

#include "core/dbtime.hpp"
#include "core/json_ids.hpp"
#include "workshop/server/devices.hpp"

namespace qorvan::workshop {
namespace {

// A NULL time gives an empty text, which populateCustomerDeviceWarrantyRow takes as no date.
std::string timeText(const db::Row& r, const char* col) {
  if (r.is_null(col)) return {};
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(col)));
}

}  // namespace

nlohmann::ordered_json deviceRowJSON(const db::Row& r, bool full) {
  nlohmann::ordered_json j;
  j["id"] = r.get_int64("id");
  // A device without a customer answers 0; the other optional ids go through int64OrNull instead.
  j["customerId"] = r.opt_int64("customerId").value_or(0);
  j["customerTxt"] = r.get_string("customerTxt");
  j["typeTxtId"] = core::int64OrNull(r.opt_int64("typeTxtId"));
  j["typeTxt"] = r.get_string("typeTxt");
  j["modelTxtId"] = core::int64OrNull(r.opt_int64("modelTxtId"));
  j["modelTxt"] = r.get_string("modelTxt");
  j["companyId"] = core::int64OrNull(r.opt_int64("companyId"));
  j["companyTxt"] = r.get_string("companyTxt");
  j["model"] = r.get_string("model");
  j["serial"] = r.get_string("serial");
  j["imageId"] = core::int64OrNull(r.opt_int64("imageId"));
  const std::string agentStart = timeText(r, "agentStart"), agentEnd = timeText(r, "agentEnd"),
                    shopStart = timeText(r, "shopStart"), shopEnd = timeText(r, "shopEnd");
  populateCustomerDeviceWarrantyRow(j, r.opt_string("warrantyKind"), agentStart, agentEnd, shopStart, shopEnd);
  // A list row has no such column, so full is tested before each of these reads; the keys are
  // written either way.
  j["agentWarrantySource"] = full ? r.get_string("agentSource") : std::string();
  j["shopWarrantyStartsAt"] = shopStart;
  j["shopWarrantyEndsAt"] = shopEnd;
  j["shopWarrantySource"] = full ? r.get_string("shopSource") : std::string();
  j["shopWarrantySalesInvoiceId"] = core::int64OrNull(full ? r.opt_int64("shopInvoiceId") : std::nullopt);
  j["shopWarrantySalesInvoiceDocumentNo"] = full ? r.get_string("shopInvoiceNo") : std::string();
  j["agentPartyAccountId"] = core::int64OrNull(full ? r.opt_int64("agentPartyId") : std::nullopt);
  j["agentPartyAccountTxt"] = full ? r.get_string("agentPartyTxt") : std::string();
  return j;
}

}  // namespace qorvan::workshop
