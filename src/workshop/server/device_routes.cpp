/*
 * Answers the HTTP calls on customers' devices: the list, the look-ups by serial and by id,
 * create, update and soft delete, and the repair-guarantee hint. A handler first refuses what it
 * can tell from the request alone, then opens its Work, ensures the tables and goes to the
 * database through read or write transactions. Refusals are thrown as core::Error from wherever
 * they are found, also from inside a transaction. Create and update share the body checks, the
 * rule validation and one list of column values, so the order of that list ties their two
 * statements together. Deleted devices keep their row and are filtered out by a flag.
 */
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "sales/invoice_schema.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/device_sql.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/guarantee.hpp"
#include "workshop/server/list_page.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// Lock timeout of the create and update transactions; the soft delete runs with the default
// options.
constexpr int kDeviceLockWaitSeconds = 10;

// A missing parameter and a blank one both come out as the empty string, so callers have a single
// case to test.
std::string queryText(const http::Ctx& c, std::string_view key) {
  return core::text::trimmed(c.req().query_param(key).value_or(""));
}

// The path id above 0, else 400 "invalidId" (before the database opens).
int64_t devicePathID(const http::Ctx& c) {
  // Text that is no number and a number below 1 get the same refusal. An id too large for the
  // column still passes here, which is why update and delete test it with fitsIntegerColumn.
  const auto v = core::text::parse_int64(core::text::trimmed(c.param("id")));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

// The body checks of a create or update, none of which opens the database.
CustomerDeviceWrite deviceBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<CustomerDeviceWrite> w;
  if (j) w = CustomerDeviceWrite::fromJSON(*j);
  // Reached with an empty w both when the body is not JSON and when its JSON does not make a
  // CustomerDeviceWrite.
  if (!w) throw core::Error::refusal(codes::kInvalidBody);
  if (w->customerId < 1) throw core::Error::refusal(codes::kCustomerRequired);
  // Normalized before the length is measured, and the duplicate look-up and the stored row then
  // use this same form. The minimum counts bytes, not characters.
  w->serial = normalizeDeviceSerial(w->serial);
  if (w->serial.size() < kMinSerialBytes) throw core::Error::refusal(codes::kSerialRequired);
  return std::move(*w);
}

// The sales invoices first: the device reads join them for the shop proof.
void ensureDeviceTables(const handler::Work& w, bool wholeChain) {
  w.ensure(sales::ensureSalesInvoiceSchema);
  // The handlers that build a summary or write a device's fields ask for the Wave11 schema; the
  // list and the soft delete make do with Wave1.
  w.ensure(wholeChain ? ensureMaintenanceWave11Schema : ensureMaintenanceWave1Schema);
}

// Being noreturn, it lets validated() end its catch block without a value to return.
[[noreturn]] void refuseRule(const std::exception& e) {
  throw core::Error::refusal(400, stock::maintenanceWriteClientMessage(&e));
}

// Only the validation is wrapped, so a failure of the INSERT or UPDATE itself is not turned into a
// 400. deviceID is 0 for a device that has no row yet, and the row's own id on an update.
ResolvedDeviceWrite validated(const core::Context& ctx, db::Tx& tx, int64_t deviceID, const CustomerDeviceWrite& b) {
  try {
    return validateCustomerDeviceWrite(ctx, tx, deviceID, b);
  } catch (const std::exception& e) {
    refuseRule(e);
  }
}

// Sixteen values in the exact order of the first sixteen placeholders of both the INSERT and the
// UPDATE. A column added or moved here has to change in both statements, because placeholders are
// filled by position; the callers append the user, and the update also the id.
std::vector<db::Value> writeValues(const CustomerDeviceWrite& b, const ResolvedDeviceWrite& r) {
  // An absent, zero or negative id becomes an empty value instead of being written as a reference:
  // 7 stays 7, while 0 and -1 are both stored as no id.
  const auto positive = [](const std::optional<int64_t>& v) { return v && *v > 0 ? db::Value(*v) : db::Value(); };
  return {b.customerId,
          positive(b.typeTxtId),
          positive(b.modelTxtId),
          db::Value(r.companyId),
          core::text::trimToVarchar222(b.model),
          b.serial,
          positive(b.imageId),
          r.warrantyKind,
          db::Value(r.agentStart),
          db::Value(r.agentEnd),
          db::Value(r.agentSource),
          db::Value(r.shopStart),
          db::Value(r.shopEnd),
          db::Value(r.shopSource),
          db::Value(r.shopInvoiceId),
          db::Value(r.agentPartyAccountId)};
}

// A serial another live device holds, told by the live-serial index when two
// writers pass the look-up at once.
template <typename F>
void serialGuarded(F&& fn) {
  // The whole write call runs inside, not just the statement, so a violation that shows only at
  // commit is caught as well.
  try {
    fn();
  } catch (const core::Error& e) {
    if (db::isUniqueConstraintErr(&e)) throw core::Error::refusal(codes::kSerialExists);
    // Refusals thrown inside fn, such as kNotFound, pass through here too and must leave
    // unchanged.
    throw;
  }
}

// Runs a read transaction of its own. The update calls it after its commit, so a refusal here does
// not undo the write.
nlohmann::ordered_json loadOrNotFound(handler::Work& w, int64_t id) {
  auto row = w.read([&](db::Tx& tx) { return loadCustomerDeviceByID(w.ctx(), tx, id); });
  if (!row) throw core::Error::refusal(codes::kNotFound);
  return *row;
}

}  // namespace

void ListCustomerDevices(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  const auto customer = core::text::parse_int64(queryText(c, "customerId"));
  handler::Work w(c);
  ensureDeviceTables(w, false);
  std::string where = std::string(" WHERE ") + std::string(kLiveDevice);
  std::vector<db::Value> params;
  // A customerId that is missing, unreadable or below 1 leaves the list unfiltered instead of
  // being refused.
  if (customer && *customer >= 1) {
    where += " AND d.\"customerDeviceCustomerId\" = ?";
    // A number the column cannot hold is bound as 0. Stored customer ids start at 1, so the list
    // comes back empty and the statement does not have to compare an out-of-range value.
    params.emplace_back(handler::fitsIntegerColumn(*customer) ? *customer : int64_t{0});
  }
  // The condition is appended after the customer's, and its parameters likewise, since text and
  // parameters must grow in the same order.
  if (!q.Search.empty()) {
    // The company's text or the brand, the model master's text: their ids
    // by their small tables, so the devices are read alone.
    static constexpr std::string_view own[] = {"d.\"customerDeviceSerial\"", "d.\"customerDeviceModel\"",
                                               "d.\"customerDeviceBrand\""};
    static constexpr std::string_view company[] = {"\"iCompanyTxt\""};
    static constexpr std::string_view model[] = {"\"deviceModelTxt\""};
    where += " AND (" + handler::containingSQL(own, q.Search, params) +
             " OR d.\"customerDeviceCompanyId\" IN (SELECT \"iCompanyId\" FROM \"iCompany\" WHERE "
             "\"iCompanyIsDeleted\" IS DISTINCT FROM TRUE AND (" +
             handler::containingSQL(company, q.Search, params) +
             ")) OR d.\"customerDeviceModelTxtId\" IN (SELECT \"deviceModelId\" FROM \"deviceModel\" WHERE "
             "\"deviceModelIsDeleted\" IS DISTINCT FROM TRUE AND (" +
             handler::containingSQL(model, q.Search, params) + ")))";
  }
  // Only the device's own columns filter: the count reads the devices alone,
  // and a page ordered by one of their columns takes its ids through the
  // device table before the joins of those rows.
  const std::string order = customerDeviceListOrder(q.SortBy, q.SortDir);
  // With q.All there is no page to narrow, and an order on a joined column needs the joins first;
  // both cases take the single joined statement below.
  const bool idsFirst = !q.All && customerDeviceOrderOnDevice(q.SortBy);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  int64_t total = 0;
  w.read([&](db::Tx& tx) {
    const std::string from = " FROM \"customerDevice\" d";
    // Fills total and hands back the filter's parameters followed by the offset and the row count,
    // as the two trailing placeholders expect. Without a page there is nothing to fetch and the
    // reply carries an empty array.
    const auto page = workshopListPage(w.ctx(), tx, from + where, params, q, total);
    if (!page) return;
    std::string sql = std::string(kDeviceListSelect) + std::string(kDeviceFrom);
    std::vector<db::Value> rowParams = *page;
    if (idsFirst) {
      db::Rows ids = tx.query(w.ctx(),
                              "SELECT d.\"customerDeviceId\"" + from + where + " ORDER BY " + order +
                                  " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                              *page);
      std::string in;
      // The filter and paging values were used up by the id query; the second statement has
      // placeholders for the ids alone. Ids 12, 9 and 4 give "?, ?, ?" and those three values.
      rowParams.clear();
      while (ids.next()) {
        in += in.empty() ? "?" : ", ?";
        rowParams.emplace_back(ids.get_int64(0));
      }
      // A page past the end finds no ids, and an empty IN () would be a syntax error. The total
      // already counted still goes into the reply.
      if (rowParams.empty()) return;
      // The order is repeated because IN does not keep the sequence in which the ids were listed.
      sql += " WHERE d.\"customerDeviceId\" IN (" + in + ") ORDER BY " + order;
    } else {
      sql += where + " ORDER BY " + order + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY";
    }
    db::Rows rows = tx.query(w.ctx(), sql, rowParams);
    while (rows.next()) items.push_back(deviceRowJSON(rows, false));
  });
  c.json_text(200, workshopListReply(std::move(items), total, q));
}

void GetCustomerDeviceBySerial(http::Ctx& c) {
  const std::string serial = queryText(c, "serial");
  if (serial.size() < kMinSerialBytes) throw core::Error::refusal(codes::kSerialRequired);
  handler::Work w(c);
  ensureDeviceTables(w, true);
  // Id, row and summary come from one read transaction. An empty device stands both for an unknown
  // serial and for a row that did not load, and the refusal follows after the read.
  const auto [row, summary] = w.read([&](db::Tx& tx) {
    std::optional<nlohmann::ordered_json> device;
    nlohmann::ordered_json sum;
    if (const auto id = findCustomerDeviceIDBySerial(w.ctx(), tx, serial)) {
      device = loadCustomerDeviceByID(w.ctx(), tx, *id);
      if (device) sum = buildCustomerDeviceSummary(w.ctx(), tx, *id);
    }
    return std::make_pair(device, sum);
  });
  if (!row) throw core::Error::refusal(codes::kNotFound);
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"customerDevice", *row}, {"summary", summary}}.dump());
}

void GetCustomerDevice(http::Ctx& c) {
  const int64_t id = devicePathID(c);
  handler::Work w(c);
  ensureDeviceTables(w, true);
  // Loaded first, so an unknown id is refused before the summary's queries run.
  const auto row = loadOrNotFound(w, id);
  const auto summary = w.read([&](db::Tx& tx) { return buildCustomerDeviceSummary(w.ctx(), tx, id); });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"customerDevice", row}, {"summary", summary}}.dump());
}

void CreateCustomerDevice(http::Ctx& c) {
  const CustomerDeviceWrite b = deviceBody(c);
  handler::Work w(c);
  ensureDeviceTables(w, true);
  const db::Value user = handler::writerID(w.user().ID);
  int64_t id = 0;
  serialGuarded([&] {
    w.write(db::TxOptions::with_lock_timeout(kDeviceLockWaitSeconds), [&](db::Tx& tx) {
      // Gives the usual duplicate its refusal before any validation; two creates that both pass
      // this point are told apart by the index, through serialGuarded.
      if (findCustomerDeviceIDBySerial(w.ctx(), tx, b.serial)) throw core::Error::refusal(codes::kSerialExists);
      const ResolvedDeviceWrite r = validated(w.ctx(), tx, 0, b);
      std::vector<db::Value> v = writeValues(b, r);
      // Fills the seventeenth and last placeholder; the deleted flag and the time are written as
      // literals.
      v.push_back(user);
      auto row = tx.query_row(
          w.ctx(),
          "INSERT INTO \"customerDevice\" (\"customerDeviceCustomerId\", \"customerDeviceTypeTxtId\", "
          "\"customerDeviceModelTxtId\", \"customerDeviceCompanyId\", \"customerDeviceModel\", \"customerDeviceSerial\", "
          "\"customerDeviceImageId\", \"customerDeviceWarrantyKind\", \"customerDeviceAgentWarrantyStartsAt\", "
          "\"customerDeviceAgentWarrantyEndsAt\", \"customerDeviceAgentWarrantySource\", "
          "\"customerDeviceShopWarrantyStartsAt\", \"customerDeviceShopWarrantyEndsAt\", "
          "\"customerDeviceShopWarrantySource\", \"customerDeviceShopWarrantySalesInvoiceId\", "
          "\"customerDeviceAgentPartyAccountId\", \"customerDeviceUserId\", \"customerDeviceIsDeleted\", "
          "\"customerDeviceDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, "
          "CURRENT_TIMESTAMP) RETURNING \"customerDeviceId\"",
          v);
      if (!row) handler::failNoRows();
      id = row->get_int64(0);
    });
  });
  nlohmann::ordered_json out{{"status", "ok"}, {"id", id}};
  // Read again after the commit. If an error escaped here, the client would take the create for
  // failed, and a second try would meet kSerialExists.
  try {
    if (auto row = w.read([&](db::Tx& tx) { return loadCustomerDeviceByID(w.ctx(), tx, id); }))
      out["customerDevice"] = *row;
  } catch (const std::exception&) {
    // the device is stored; its id is the answer
  }
  c.json_text(201, out.dump());
}

void UpdateCustomerDevice(http::Ctx& c) {
  const int64_t id = devicePathID(c);
  const CustomerDeviceWrite b = deviceBody(c);
  handler::Work w(c);
  ensureDeviceTables(w, true);
  // No row can have an id the column cannot hold, so the answer is the same as for an unknown
  // device.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  const db::Value user = handler::writerID(w.user().ID);
  serialGuarded([&] {
    w.write(db::TxOptions::with_lock_timeout(kDeviceLockWaitSeconds), [&](db::Tx& tx) {
      // Checked before the serial and the rules, so a missing or deleted device is reported as
      // such and not by a complaint about its fields.
      if (!tx.query_row(w.ctx(),
                        "SELECT 1 FROM \"customerDevice\" WHERE \"customerDeviceId\" = ? AND "
                        "\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
                        {id}))
        throw core::Error::refusal(codes::kNotFound);
      const auto other = findCustomerDeviceIDBySerial(w.ctx(), tx, b.serial);
      // Finding the device itself is fine, as happens when the serial is unchanged: updating 7, a
      // match on 7 passes and a match on 9 is refused.
      if (other && *other != id) throw core::Error::refusal(codes::kSerialExists);
      const ResolvedDeviceWrite r = validated(w.ctx(), tx, id, b);
      std::vector<db::Value> v = writeValues(b, r);
      // The user is the seventeenth placeholder and the id, in the WHERE, the eighteenth, so these
      // two appends cannot be swapped.
      v.push_back(user);
      v.emplace_back(id);
      const int64_t n = tx.exec(
          w.ctx(),
          "UPDATE \"customerDevice\" SET \"customerDeviceCustomerId\" = ?, \"customerDeviceTypeTxtId\" = ?, "
          "\"customerDeviceModelTxtId\" = ?, \"customerDeviceCompanyId\" = ?, \"customerDeviceModel\" = ?, "
          "\"customerDeviceSerial\" = ?, \"customerDeviceImageId\" = ?, \"customerDeviceWarrantyKind\" = ?, "
          "\"customerDeviceAgentWarrantyStartsAt\" = ?, \"customerDeviceAgentWarrantyEndsAt\" = ?, "
          "\"customerDeviceAgentWarrantySource\" = ?, \"customerDeviceShopWarrantyStartsAt\" = ?, "
          "\"customerDeviceShopWarrantyEndsAt\" = ?, \"customerDeviceShopWarrantySource\" = ?, "
          "\"customerDeviceShopWarrantySalesInvoiceId\" = ?, \"customerDeviceAgentPartyAccountId\" = ?, "
          "\"customerDeviceUserId\" = ?, \"customerDeviceDateTime\" = CURRENT_TIMESTAMP WHERE \"customerDeviceId\" = ? "
          "AND \"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
          v);
      // The device may have been deleted since the check above; the row count settles it.
      if (n == 0) throw core::Error::refusal(codes::kNotFound);
    });
  });
  const auto row = loadOrNotFound(w, id);
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"id", id}, {"customerDevice", row}}.dump());
}

void SoftDeleteCustomerDevice(http::Ctx& c) {
  const int64_t id = devicePathID(c);
  handler::Work w(c);
  ensureDeviceTables(w, false);
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  const db::Value user = handler::writerID(w.user().ID);
  w.write([&](db::Tx& tx) {
    // Counted in the same transaction as the update, so a device with open requests is refused
    // before its row is touched.
    if (countOpenDeviceRequests(w.ctx(), tx, id) > 0) throw core::Error::refusal(codes::kCustomerDeviceInUse);
    // IS DISTINCT FROM TRUE also takes a NULL flag as live. A second delete of the same device
    // matches no row and ends in kNotFound, leaving the first one's user and time in place.
    const int64_t n = tx.exec(w.ctx(),
                              "UPDATE \"customerDevice\" SET \"customerDeviceIsDeleted\" = TRUE, "
                              "\"customerDeviceUserId\" = ?, \"customerDeviceDateTime\" = CURRENT_TIMESTAMP WHERE "
                              "\"customerDeviceId\" = ? AND \"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
                              {user, id});
    if (n == 0) throw core::Error::refusal(codes::kNotFound);
  });
  c.json(200, {{"status", "ok"}});
}

void GetMaintenanceRepairGuaranteeHint(http::Ctx& c) {
  const auto device = core::text::parse_int64(queryText(c, "customerDeviceId"));
  if (!device || *device < 1) throw core::Error::refusal(codes::kCustomerDeviceRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const auto hint = w.read([&](db::Tx& tx) { return lookupActiveRepairGuaranteeForDevice(w.ctx(), tx, *device, 0); });
  nlohmann::ordered_json out{{"status", "ok"}};
  // No active guarantee is a normal answer: status 200 with the "hint" key left out, not a null
  // and not a 404.
  if (hint) out["hint"] = {{"ticketId", hint->ticketId}, {"endsAt", hint->endsAt}};
  c.json_text(200, out.dump());
}

}  // namespace qorvan::workshop
