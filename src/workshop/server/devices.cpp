/*
 * Holds the rules and reads of the customer device registry. A write body is parsed into
 * CustomerDeviceWrite, then validateCustomerDeviceWrite settles the kind, checks the referenced
 * rows and the customer change, and fills a ResolvedDeviceWrite whose warranty fields belong to
 * one kind at most. Broken rules leave as coded errors thrown by failCode, while lookups that find
 * nothing answer an empty optional. The list order and the row loader build on the join aliases
 * and column lists of device_sql.hpp, so those names must stay in step. Nothing here stores a
 * device; the functions only read through the querier they are given.
 */
#include "workshop/server/devices.hpp"

#include <limits>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "workshop/server/device_sql.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// A date of a write: a text no form reads is no date.
std::optional<core::Time> readDate(std::string_view text) {
  // The parser's error is swallowed, so a mistyped date counts as a missing one. The caller
  // decides what that means: an unreadable agent end date, for one, ends as
  // kAgentWarrantyEndRequired.
  try {
    return core::parseOptionalTimestamp(text);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

// Comparisons are made on core::Time; this turns a date into local civil time only once it is
// accepted for storing.
std::optional<core::CivilTime> civil(const std::optional<core::Time>& t) {
  if (!t) return std::nullopt;
  return core::LocalCivil(*t);
}

// Blank text becomes no value, so a source of spaces resolves the same as one left out.
std::optional<std::string> textOrNull(std::string_view s) {
  std::string t = core::text::trimmed(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Relies on the naming scheme of the tables: "iCompany" gives the columns "iCompanyId" and
// "iCompanyIsDeleted". The table name is joined into the SQL as it stands, so pass only literals,
// as the callers here do; the id is bound as a parameter.
bool liveRowExists(const core::Context& ctx, const db::Querier& q, std::string_view table, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) return false;
  const std::string t(table);
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"" + t + "\" WHERE \"" + t + "Id\" = ? AND \"" + t +
                           "IsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
  return r && r->get_int64(0) > 0;
}

// Zero and negative ids mean "not chosen": a companyId of 0 is dropped without a lookup, while 7
// must name a live row.
std::optional<int64_t> positive(const std::optional<int64_t>& v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

// The live device's customer (0 for none); "notFound" without the device.
int64_t liveDeviceOwner(const core::Context& ctx, const db::Querier& q, int64_t deviceID) {
  if (!handler::fitsIntegerColumn(deviceID)) failCode(codes::kNotFound);
  auto r = q.query_row(ctx,
                       "SELECT \"customerDeviceCustomerId\" FROM \"customerDevice\" WHERE \"customerDeviceId\" = ? AND "
                       "\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
                       {deviceID});
  if (!r) failCode(codes::kNotFound);
  // A device that exists without a customer gives 0, which callers can tell from a missing device
  // because that one throws.
  return r->opt_int64(0).value_or(0);
}

bool readOptionalText(const nlohmann::json& j, const char* key, std::string& out) {
  return handler::readText(j, key, out);
}

}  // namespace

std::string normalizeDeviceSerial(std::string_view serial) {
  std::string s = core::text::trimmed(serial);
  // Only the letters a to z change; other bytes, multi-byte characters included, pass through
  // untouched. " ab-12x " comes out as "AB-12X".
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

std::string formatCustomerDeviceLabel(std::string_view first, std::string_view second, std::string_view third) {
  std::string out;
  // The separator goes in only once something has been written, so a blank part leaves no stray
  // dash: "Pump", " " and "X1" give "Pump — X1".
  for (auto part : {first, second, third}) {
    const std::string p = core::text::trimmed(part);
    if (p.empty()) continue;
    if (!out.empty()) out += " \u2014 ";
    out += p;
  }
  return out;
}

// The caller's sort key only selects one of the fixed expressions and is never copied into the
// SQL. Keep it that way when adding a key, since the result is meant to be pasted into a
// statement.
std::string customerDeviceListOrder(std::string_view sortBy, std::string_view sortDir) {
  std::string key = core::text::ascii_lower(sortBy);
  if (key.empty()) key = "id";
  // An unknown key keeps this default and sorts by id instead of failing.
  std::string expr = "d.\"customerDeviceId\"";
  if (key == "type" || key == "typetxt") {
    expr = "COALESCE(t.\"deviceTypeTxt\", '')";
  } else if (key == "brand" || key == "company") {
    // The same fallback as the companyTxt column: the live company's name, else the brand typed on
    // the device, so the order matches what the row displays.
    expr = "COALESCE(c.\"iCompanyTxt\", d.\"customerDeviceBrand\", '')";
  } else if (key == "model") {
    expr = "COALESCE(d.\"customerDeviceModel\", '')";
  } else if (key == "serial") {
    expr = "COALESCE(d.\"customerDeviceSerial\", '')";
  } else if (key == "customer" || key == "customertxt") {
    expr = "COALESCE(a.\"accountTxt\", '')";
  } else if (key == "devicemodel" || key == "devicemodeltxt") {
    expr = "COALESCE(m.\"deviceModelTxt\", '')";
  } else if (key == "warrantykind") {
    expr = "COALESCE(d.\"customerDeviceWarrantyKind\", '')";
  } else if (key == "warrantystart" || key == "warrantystartsat") {
    // Sorts by the start date of the device's own kind; a device without a warranty gives NULL
    // even if old dates are still stored in its columns.
    expr =
        "CASE TRIM(d.\"customerDeviceWarrantyKind\") WHEN 'AgentWarranty' THEN d.\"customerDeviceAgentWarrantyStartsAt\" "
        "WHEN 'ShopWarranty' THEN d.\"customerDeviceShopWarrantyStartsAt\" ELSE NULL END";
  } else if (key == "warrantyend" || key == "warrantyendsat") {
    expr =
        "CASE TRIM(d.\"customerDeviceWarrantyKind\") WHEN 'AgentWarranty' THEN d.\"customerDeviceAgentWarrantyEndsAt\" "
        "WHEN 'ShopWarranty' THEN d.\"customerDeviceShopWarrantyEndsAt\" ELSE NULL END";
  }
  // Just the exact text "desc" sorts downwards; anything else, an empty direction included,
  // ascends.
  return expr + (sortDir == "desc" ? " DESC" : " ASC");
}

bool customerDeviceOrderOnDevice(std::string_view sortBy) {
  const std::string key = core::text::ascii_lower(sortBy);
  // These are the keys for which customerDeviceListOrder uses the aliases t, c, a or m. A new key
  // there that reads a joined table must be added here too, or a query that leaves the joins out
  // would name an unknown alias. Unknown keys answer true, which fits their fallback to the device
  // id.
  for (std::string_view joined :
       {"type", "typetxt", "brand", "company", "customer", "customertxt", "devicemodel", "devicemodeltxt"}) {
    if (key == joined) return false;
  }
  return true;
}

// Accepts any letter case and returns the one spelling that resolveCustomerDeviceWarranty compares
// exactly, so " shopwarranty " becomes "ShopWarranty". Blank counts as "None"; any other word
// throws.
std::string normalizeCustomerDeviceWarrantyKind(std::string_view kind) {
  const std::string k = core::text::trimmed(kind);
  if (k.empty() || core::text::equal_fold(k, "None")) return "None";
  if (core::text::equal_fold(k, "AgentWarranty")) return "AgentWarranty";
  if (core::text::equal_fold(k, "ShopWarranty")) return "ShopWarranty";
  failCode(codes::kInvalidWarrantyKind);
}

bool customerDeviceWarrantyStartAfterEnd(std::string_view start, std::string_view end) {
  const auto s = readDate(start), e = readDate(end);
  // Equal dates pass, and a missing or unreadable date on either side gives false.
  return s && e && s->compare(*e) > 0;
}

std::pair<std::string, std::string> customerDeviceReportWarrantyDates(std::string_view kind, std::string_view agentStart,
                                                                      std::string_view agentEnd,
                                                                      std::string_view shopStart,
                                                                      std::string_view shopEnd) {
  const std::string k(core::trim_space(kind));
  // No case folding here: a stored "shopwarranty" falls through to the empty pair.
  if (k == "ShopWarranty") return {std::string(shopStart), std::string(shopEnd)};
  if (k == "AgentWarranty") return {std::string(agentStart), std::string(agentEnd)};
  return {};
}

void populateCustomerDeviceWarrantyRow(nlohmann::ordered_json& row, const std::optional<std::string>& kind,
                                       const std::string& agentStart, const std::string& agentEnd,
                                       const std::string& shopStart, const std::string& shopEnd) {
  std::string k = kind ? std::string(core::trim_space(*kind)) : std::string();
  // A NULL or blank stored kind is shown as "None". Any other text is shown trimmed but otherwise
  // as stored, since a read should not throw over it.
  if (k.empty()) k = "None";
  row["warrantyKind"] = k;
  const auto [start, end] = customerDeviceReportWarrantyDates(k, agentStart, agentEnd, shopStart, shopEnd);
  // The keys of the effective period are left out when there is no date, whereas the agent keys
  // below are written even when empty. The shop dates are used only for the period; deviceRowJSON
  // writes their own keys.
  if (!start.empty()) row["warrantyStartsAt"] = start;
  if (!end.empty()) row["warrantyEndsAt"] = end;
  row["agentWarrantyStartsAt"] = agentStart;
  row["agentWarrantyEndsAt"] = agentEnd;
}

// All or nothing: a body that is no object, or one field its reader refuses, gives no write at
// all. The chain stops at the first refusal, and the half-filled w is discarded.
std::optional<CustomerDeviceWrite> CustomerDeviceWrite::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  CustomerDeviceWrite w;
  std::optional<int64_t> customer;
  if (!handler::readInteger(j, "customerId", customer) || !handler::readInteger(j, "typeTxtId", w.typeTxtId) ||
      !handler::readInteger(j, "modelTxtId", w.modelTxtId) || !handler::readInteger(j, "companyId", w.companyId) ||
      !handler::readInteger(j, "imageId", w.imageId) ||
      !handler::readInteger(j, "shopWarrantySalesInvoiceId", w.shopWarrantySalesInvoiceId) ||
      !handler::readInteger(j, "agentPartyAccountId", w.agentPartyAccountId) || !readOptionalText(j, "model", w.model) ||
      !readOptionalText(j, "serial", w.serial) || !readOptionalText(j, "warrantyKind", w.warrantyKind) ||
      !readOptionalText(j, "agentWarrantyStartsAt", w.agentWarrantyStartsAt) ||
      !readOptionalText(j, "agentWarrantyEndsAt", w.agentWarrantyEndsAt) ||
      !readOptionalText(j, "agentWarrantySource", w.agentWarrantySource) ||
      !readOptionalText(j, "shopWarrantyStartsAt", w.shopWarrantyStartsAt) ||
      !readOptionalText(j, "shopWarrantyEndsAt", w.shopWarrantyEndsAt) ||
      !readOptionalText(j, "shopWarrantySource", w.shopWarrantySource))
    return std::nullopt;
  // The field is a plain number, so an absent customer becomes 0 here.
  w.customerId = customer.value_or(0);
  return w;
}

void validateCustomerDeviceShopWarrantyInvoice(const core::Context& ctx, const db::Querier& q, int64_t invoiceID,
                                               int64_t customerID) {
  // An id too large for the column cannot name an invoice, so it is answered as missing proof
  // without a query.
  if (!handler::fitsIntegerColumn(invoiceID)) failCode(codes::kShopWarrantyProofRequired);
  auto r =
      q.query_row(ctx,
                  "SELECT UPPER(TRIM(COALESCE(\"salesInvoiceStatus\", ''))), \"salesInvoiceCustomerId\" FROM "
                  "\"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                  {invoiceID});
  // The status was trimmed and upper-cased in the SQL, so " Posted " passes. A deleted, unknown or
  // unposted invoice all get the same code.
  if (!r || r->get_string(0) != "POSTED") failCode(codes::kShopWarrantyProofRequired);
  const auto customer = r->opt_int64(1);
  // An invoice without a customer is a mismatch even when customerID is 0, because NULL is tested
  // before the numbers are compared.
  if (!customer || *customer != customerID) failCode(codes::kShopWarrantyInvoiceCustomerMismatch);
}

void resolveCustomerDeviceWarranty(const core::Context& ctx, const db::Querier& q, const CustomerDeviceWrite& w,
                                   ResolvedDeviceWrite& out) {
  // Everything is cleared first, so a device switched from shop to agent warranty keeps no shop
  // dates, source or invoice, and "None" keeps nothing. out.warrantyKind must already be
  // normalised, since it selects the branch.
  out.agentStart = out.agentEnd = out.shopStart = out.shopEnd = std::nullopt;
  out.agentSource = out.shopSource = std::nullopt;
  out.shopInvoiceId = std::nullopt;
  if (out.warrantyKind == "AgentWarranty") {
    const auto start = readDate(w.agentWarrantyStartsAt), end = readDate(w.agentWarrantyEndsAt);
    // The start is optional for an agent warranty but the end is not. The two may fall on the same
    // moment; only a later start is refused.
    if (!end) failCode(codes::kAgentWarrantyEndRequired);
    if (start && start->compare(*end) > 0) failCode(codes::kWarrantyStartAfterEnd);
    out.agentStart = civil(start);
    out.agentEnd = civil(end);
    out.agentSource = textOrNull(w.agentWarrantySource);
  } else if (out.warrantyKind == "ShopWarranty") {
    const auto start = readDate(w.shopWarrantyStartsAt), end = readDate(w.shopWarrantyEndsAt);
    const auto invoice = positive(w.shopWarrantySalesInvoiceId);
    // Either proof is enough: an end date without an invoice passes, and so does a posted invoice
    // without an end date.
    if (!end && !invoice) failCode(codes::kShopWarrantyProofRequired);
    if (invoice) validateCustomerDeviceShopWarrantyInvoice(ctx, q, *invoice, w.customerId);
    if (start && end && start->compare(*end) > 0) failCode(codes::kWarrantyStartAfterEnd);
    out.shopStart = civil(start);
    out.shopEnd = civil(end);
    out.shopSource = textOrNull(w.shopWarrantySource);
    out.shopInvoiceId = invoice;
  }
}

// The checks run in a fixed order and the first failure decides the code: kind, company, agent
// party, change of customer, then the warranty. The agent party is checked and kept whatever the
// kind is.
ResolvedDeviceWrite validateCustomerDeviceWrite(const core::Context& ctx, const db::Querier& q, int64_t deviceID,
                                                const CustomerDeviceWrite& w) {
  ResolvedDeviceWrite out;
  out.warrantyKind = normalizeCustomerDeviceWarrantyKind(w.warrantyKind);
  if (const auto c = positive(w.companyId)) {
    if (!liveRowExists(ctx, q, "iCompany", *c)) failCode(codes::kInvalidCompany);
    out.companyId = c;
  }
  if (const auto a = positive(w.agentPartyAccountId)) {
    if (!liveRowExists(ctx, q, "account", *a)) failCode(codes::kInvalidAgentPartyAccount);
    out.agentPartyAccountId = a;
  }
  if (deviceID > 0) {
    const int64_t owner = liveDeviceOwner(ctx, q, deviceID);
    // Open requests are counted only when the customer would change. A device without an owner
    // counts as 0, so giving it customer 5 is also refused while a request is open.
    if (owner != w.customerId && countOpenDeviceRequests(ctx, q, deviceID) > 0)
      failCode(codes::kCustomerDeviceCustomerLocked);
  }
  resolveCustomerDeviceWarranty(ctx, q, w, out);
  return out;
}

// "Open" means everything but cancelled: a delivered request still counts, and so does one whose
// status is NULL, because COALESCE turns it into a blank text.
int64_t countOpenDeviceRequests(const core::Context& ctx, const db::Querier& q, int64_t deviceID) {
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestCustomerDeviceId\" = ? "
                       "AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
                       "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) <> 'CANCELLED'",
                       {deviceID});
  return r ? r->get_int64(0) : 0;
}

std::optional<nlohmann::ordered_json> loadCustomerDeviceByID(const core::Context& ctx, const db::Querier& q,
                                                             int64_t deviceID) {
  if (!handler::fitsIntegerColumn(deviceID) || deviceID < 1) return std::nullopt;
  // The pieces fit in this order only: the extra columns continue the SELECT list, and the extra
  // joins follow the base joins whose alias d they use.
  auto r = q.query_row(ctx,
                       std::string(kDeviceListSelect) + std::string(kDeviceFullColumns) + std::string(kDeviceFrom) +
                           std::string(kDeviceFullJoins) + " WHERE d.\"customerDeviceId\" = ? AND " +
                           std::string(kLiveDevice),
                       {deviceID});
  if (!r) return std::nullopt;
  // Passing true is right because kDeviceFullColumns was selected above.
  return deviceRowJSON(*r, true);
}

std::optional<int64_t> findCustomerDeviceIDBySerial(const core::Context& ctx, const db::Querier& q,
                                                    std::string_view serial) {
  const std::string s = normalizeDeviceSerial(serial);
  // Measured in bytes, before the value reaches the CAST to a bounded VARCHAR.
  if (s.size() > handler::kTextColumnChars) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT MAX(\"customerDeviceId\") FROM \"customerDevice\" WHERE \"customerDeviceIsDeleted\" IS "
                       "DISTINCT FROM TRUE AND UPPER(TRIM(\"customerDeviceSerial\")) = CAST(? AS VARCHAR(222))",
                       {s});
  // MAX over no match still returns one row holding NULL, so the null test is what detects an
  // unknown serial.
  if (!r || r->is_null(0)) return std::nullopt;
  return r->get_int64(0);
}

nlohmann::ordered_json buildCustomerDeviceSummary(const core::Context& ctx, const db::Querier& q, int64_t deviceID) {
  // Unlike countOpenDeviceRequests, the status is compared exactly as stored, with no trimming or
  // change of case.
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestCustomerDeviceId\" = ? "
                       "AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND \"maintenanceRequestStatus\" IN "
                       "('Delivered', 'Approved', 'Evaluated')",
                       {deviceID});
  return {{"priorMaintenanceCount", r ? r->get_int64(0) : 0}};
}

void validateCustomerDeviceBelongsToCustomer(const core::Context& ctx, const db::Querier& q, int64_t deviceID,
                                             int64_t customerID) {
  // Both ids are tested before any query. Since customerID is above 0 from here on, a device
  // without an owner, reported as 0, always ends as a mismatch.
  if (deviceID <= 0) failCode(codes::kCustomerDeviceRequiredAt500);
  if (customerID <= 0) failCode(codes::kCustomerRequired);
  if (liveDeviceOwner(ctx, q, deviceID) != customerID) failCode(codes::kCustomerDeviceMismatch);
}

}  // namespace qorvan::workshop
