#include "workshop/server/device_sql.hpp"

#include <string>

#include "core/dbtime.hpp"
#include "workshop/server/devices.hpp"

namespace qorvan::workshop {
namespace {

nlohmann::ordered_json idOrNull(const db::Row& r, const char* col) {
  const auto v = r.opt_int64(col);
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string timeText(const db::Row& r, const char* col) {
  if (r.is_null(col)) return {};
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(col)));
}

}  // namespace

nlohmann::ordered_json deviceRowJSON(const db::Row& r, bool full) {
  nlohmann::ordered_json j;
  j["id"] = r.get_int64("id");
  j["customerId"] = r.opt_int64("customerId").value_or(0);
  j["customerTxt"] = r.get_string("customerTxt");
  j["typeTxtId"] = idOrNull(r, "typeTxtId");
  j["typeTxt"] = r.get_string("typeTxt");
  j["modelTxtId"] = idOrNull(r, "modelTxtId");
  j["modelTxt"] = r.get_string("modelTxt");
  j["companyId"] = idOrNull(r, "companyId");
  j["companyTxt"] = r.get_string("companyTxt");
  j["model"] = r.get_string("model");
  j["serial"] = r.get_string("serial");
  j["imageId"] = idOrNull(r, "imageId");
  const std::string agentStart = timeText(r, "agentStart"), agentEnd = timeText(r, "agentEnd"),
                    shopStart = timeText(r, "shopStart"), shopEnd = timeText(r, "shopEnd");
  populateCustomerDeviceWarrantyRow(j, r.opt_string("warrantyKind"), agentStart, agentEnd, shopStart, shopEnd);
  j["agentWarrantySource"] = full ? r.get_string("agentSource") : std::string();
  j["shopWarrantyStartsAt"] = shopStart;
  j["shopWarrantyEndsAt"] = shopEnd;
  j["shopWarrantySource"] = full ? r.get_string("shopSource") : std::string();
  j["shopWarrantySalesInvoiceId"] = full ? idOrNull(r, "shopInvoiceId") : nlohmann::ordered_json(nullptr);
  j["shopWarrantySalesInvoiceDocumentNo"] = full ? r.get_string("shopInvoiceNo") : std::string();
  j["agentPartyAccountId"] = full ? idOrNull(r, "agentPartyId") : nlohmann::ordered_json(nullptr);
  j["agentPartyAccountTxt"] = full ? r.get_string("agentPartyTxt") : std::string();
  return j;
}

}  // namespace qorvan::workshop
