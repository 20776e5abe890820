#pragma once
// The device queries the registry's list and loader share.
#include <nlohmann/json.hpp>

#include <string_view>

#include "db/rows.hpp"

namespace qorvan::workshop {

// The device "d" with its live customer "a", type "t", model master "m" and
// company "c".
inline constexpr std::string_view kDeviceFrom =
    " FROM \"customerDevice\" d "
    "LEFT JOIN \"account\" a ON a.\"accountId\" = d.\"customerDeviceCustomerId\" AND a.\"accountIsDeleted\" IS "
    "DISTINCT FROM TRUE "
    "LEFT JOIN \"deviceType\" t ON t.\"deviceTypeId\" = d.\"customerDeviceTypeTxtId\" AND t.\"deviceTypeIsDeleted\" IS "
    "DISTINCT FROM TRUE "
    "LEFT JOIN \"deviceModel\" m ON m.\"deviceModelId\" = d.\"customerDeviceModelTxtId\" AND "
    "m.\"deviceModelIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"iCompany\" c ON c.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND c.\"iCompanyIsDeleted\" IS "
    "DISTINCT FROM TRUE";

inline constexpr std::string_view kLiveDevice = "d.\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE";

#define QORVAN_DEVICE_COLUMNS                                                                                      \
  "SELECT d.\"customerDeviceId\" AS \"id\", d.\"customerDeviceCustomerId\" AS \"customerId\", "                    \
  "COALESCE(a.\"accountTxt\", '') AS \"customerTxt\", d.\"customerDeviceTypeTxtId\" AS \"typeTxtId\", "            \
  "COALESCE(t.\"deviceTypeTxt\", '') AS \"typeTxt\", d.\"customerDeviceModelTxtId\" AS \"modelTxtId\", "           \
  "COALESCE(m.\"deviceModelTxt\", '') AS \"modelTxt\", d.\"customerDeviceCompanyId\" AS \"companyId\", "           \
  "COALESCE(c.\"iCompanyTxt\", d.\"customerDeviceBrand\", '') AS \"companyTxt\", "                                 \
  "COALESCE(d.\"customerDeviceModel\", '') AS \"model\", COALESCE(d.\"customerDeviceSerial\", '') AS \"serial\", " \
  "d.\"customerDeviceImageId\" AS \"imageId\", d.\"customerDeviceWarrantyKind\" AS \"warrantyKind\", "             \
  "d.\"customerDeviceAgentWarrantyStartsAt\" AS \"agentStart\", d.\"customerDeviceAgentWarrantyEndsAt\" AS "       \
  "\"agentEnd\", d.\"customerDeviceShopWarrantyStartsAt\" AS \"shopStart\", "                                      \
  "d.\"customerDeviceShopWarrantyEndsAt\" AS \"shopEnd\""

inline constexpr std::string_view kDeviceListSelect = QORVAN_DEVICE_COLUMNS;

// The loader's: the sources, the shop invoice and the agent party too
// (after kDeviceListSelect, and kDeviceFullJoins after kDeviceFrom).
inline constexpr std::string_view kDeviceFullColumns =
    ", COALESCE(d.\"customerDeviceAgentWarrantySource\", '') AS \"agentSource\", "
    "COALESCE(d.\"customerDeviceShopWarrantySource\", '') AS \"shopSource\", "
    "d.\"customerDeviceShopWarrantySalesInvoiceId\" AS \"shopInvoiceId\", "
    "COALESCE(si.\"salesInvoiceDocumentNo\", '') AS \"shopInvoiceNo\", "
    "d.\"customerDeviceAgentPartyAccountId\" AS \"agentPartyId\", COALESCE(ag.\"accountTxt\", '') AS \"agentPartyTxt\"";
inline constexpr std::string_view kDeviceFullJoins =
    " LEFT JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = d.\"customerDeviceShopWarrantySalesInvoiceId\" AND "
    "si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" ag ON ag.\"accountId\" = d.\"customerDeviceAgentPartyAccountId\" AND "
    "ag.\"accountIsDeleted\" IS DISTINCT FROM TRUE";

#undef QORVAN_DEVICE_COLUMNS

// The row of a device read (full: with the loader's columns; a list row
// carries none of them).
nlohmann::ordered_json deviceRowJSON(const db::Row& r, bool full);

}  // namespace qorvan::workshop
