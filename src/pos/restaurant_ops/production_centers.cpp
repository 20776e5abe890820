/*
 * Stores, reads and lists the production centers of the kitchen. A write goes from the JSON body
 * to a request, through normalization to checked values, and then to the insert or update, which
 * tests for duplicates, writes and reads the row back for the answer. Loading, listing and reading
 * back share one column list and one row scanner, whose positions must agree. Deleting only sets a
 * flag, so each statement on the centers here begins with the condition for live rows.
 */
#include "pos/restaurant_ops/production_centers.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "pos/restaurant_ops/vocabulary.hpp"

namespace qorvan::restaurant {
namespace {

using core::text::trimmed;

[[noreturn]] void refuse(int status, std::string_view code) { throw core::Error::refusal(status, std::string(code)); }

// Carries the WHERE itself, so further conditions are appended with AND, and the table must have
// the alias c. A null deleted flag counts as live.
constexpr const char* kLive = " WHERE c.\"productionCenterIsDeleted\" IS DISTINCT FROM TRUE";
// A center the session's branch may change: its own or one without branch.
constexpr const char* kOfBranch = " AND (c.\"productionCenterBranchId\" = ? OR c.\"productionCenterBranchId\" IS NULL)";

// The column name is pasted into the SQL and must be a fixed name from the code; the text is
// bound. Both sides are lowered, so "Grill" and "GRILL" are the same. The row excludeID is left
// out, so that a center saved under its own name does not clash with itself.
bool liveTextTaken(const core::Context& ctx, db::Tx& tx, std::string_view column, std::string_view text,
                   int64_t excludeID) {
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM \"productionCenter\" c{} AND LOWER(c.\"{}\") = "
                                      "LOWER(CAST(? AS VARCHAR(222))) AND c.\"productionCenterId\" <> ?",
                                      kLive, column),
                          {std::string(text), org::fitsIntegerKey(excludeID) ? excludeID : 0});
  return row && row->get_int64(0) > 0;
}

// The name is tested first, so a write that clashes in both is answered "nameExists". An empty
// code is not looked up, so a center without one passes here.
void rejectTaken(const core::Context& ctx, db::Tx& tx, const ProductionCenterWrite& w, int64_t ownID) {
  if (productionCenterNameExists(ctx, tx, w.txt, ownID)) refuse(409, "nameExists");
  if (!w.code.empty() && productionCenterCodeExists(ctx, tx, w.code, ownID)) refuse(409, "codeExists");
}

// The thirteen values stand in the order of the placeholders of both the insert and the update. A
// new column has to be added here and in both statements at the same position. The callers append
// what differs: the user, and for an update also the id and the branch.
std::vector<db::Value> writeParams(const ProductionCenterWrite& w) {
  return {w.code,     w.txt,        w.txt2,      db::Value(w.branchId), w.type,     db::Value(w.defaultPrinterId),
          w.canPrint, w.canDisplay, w.canReject, w.canPrepare,          w.canServe, w.isActive,
          w.notes};
}

// The row is already written when this runs, so a failed read is logged and not thrown, which
// would report the write as failed. The answer then has the id, code and name, with an empty type
// and the listed flags false, and does not repeat the rest of what was sent.
nlohmann::ordered_json readBack(const core::Context& ctx, db::Tx& tx, int64_t id, const ProductionCenterWrite& w) {
  try {
    return loadProductionCenterRow(ctx, tx, id).toJSON();
  } catch (const std::exception& e) {
    core::log_warn("production center {}: written, read back failed: {}", id, e.what());
    ProductionCenterRow fallback;
    fallback.id = id;
    fallback.code = w.code;
    fallback.txt = w.txt;
    fallback.type.clear();
    fallback.canPrint = fallback.canDisplay = fallback.canReject = fallback.canPrepare = fallback.isActive = false;
    return fallback.toJSON();
  }
}

// Stops at the first field its reader rejects and leaves the request partly filled; the caller
// then discards it.
bool readTexts(const nlohmann::json& body, ProductionCenterWriteRequest& r) {
  using handler::readText;
  return readText(body, "code", r.code) && readText(body, "txt", r.txt) && readText(body, "txt2", r.txt2) &&
         readText(body, "type", r.type) && readText(body, "notes", r.notes);
}

}  // namespace

// The scanner reads these by position, from 0 for the id to 13 for the notes. Insert or move a
// column only together with its index there.
const char* const kProductionCenterColumns =
    "c.\"productionCenterId\", c.\"productionCenterCode\", c.\"productionCenterTxt\", c.\"productionCenterTxt2\", "
    "c.\"productionCenterBranchId\", c.\"productionCenterType\", c.\"productionCenterDefaultPrinterId\", "
    "c.\"productionCenterCanPrint\", c.\"productionCenterCanDisplay\", c.\"productionCenterCanReject\", "
    "c.\"productionCenterCanPrepare\", c.\"productionCenterCanServe\", c.\"productionCenterIsActive\", "
    "c.\"productionCenterNotes\"";

nlohmann::ordered_json ProductionCenterRow::toJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["code"] = code;
  j["txt"] = txt;
  j["txt2"] = txt2;
  j["branchId"] = jsonIdOrNull(branchId);
  j["type"] = type;
  j["defaultPrinterId"] = jsonIdOrNull(defaultPrinterId);
  j["canPrint"] = canPrint;
  j["canDisplay"] = canDisplay;
  j["canReject"] = canReject;
  j["canPrepare"] = canPrepare;
  j["canServe"] = canServe;
  j["isActive"] = isActive;
  j["notes"] = notes;
  return j;
}

// Nulls take defaults that leave a center usable: type "Kitchen", active, and able to do
// everything but serve. The list's filters treat a null active or display flag the same way, so a
// row is filtered as it is shown.
ProductionCenterRow scanProductionCenterRow(const db::Row& r) {
  ProductionCenterRow c;
  c.id = r.get_int64(0);
  c.code = r.opt_string(1).value_or("");
  c.txt = r.opt_string(2).value_or("");
  c.txt2 = r.opt_string(3).value_or("");
  c.branchId = handler::positiveID(r.opt_int64(4));
  c.type = r.opt_string(5).value_or("Kitchen");
  c.defaultPrinterId = handler::positiveID(r.opt_int64(6));
  c.canPrint = r.opt_bool(7).value_or(true);
  c.canDisplay = r.opt_bool(8).value_or(true);
  c.canReject = r.opt_bool(9).value_or(true);
  c.canPrepare = r.opt_bool(10).value_or(true);
  c.canServe = r.opt_bool(11).value_or(false);
  c.isActive = r.opt_bool(12).value_or(true);
  c.notes = r.opt_string(13).value_or("");
  return c;
}

// An id outside the INTEGER range ends like an id without a live row and is not sent to the
// database.
ProductionCenterRow loadProductionCenterRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) handler::failNoRows();
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT {} FROM \"productionCenter\" c{} AND c.\"productionCenterId\" = ?",
                                      kProductionCenterColumns, kLive),
                          {id});
  if (!row) handler::failNoRows();
  return scanProductionCenterRow(*row);
}

// Gives nothing when the body is not an object or a reader rejects a field; the values themselves
// are judged later, in normalization. The flags stay optional, so that one left out can be told
// from one sent as false.
std::optional<ProductionCenterWriteRequest> ProductionCenterWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  ProductionCenterWriteRequest r;
  using handler::readBool, handler::readInteger;
  if (!readTexts(body, r) || !readInteger(body, "branchId", r.branchId) ||
      !readInteger(body, "defaultPrinterId", r.defaultPrinterId) || !readBool(body, "canPrint", r.canPrint) ||
      !readBool(body, "canDisplay", r.canDisplay) || !readBool(body, "canReject", r.canReject) ||
      !readBool(body, "canPrepare", r.canPrepare) || !readBool(body, "canServe", r.canServe) ||
      !readBool(body, "isActive", r.isActive)) {
    return std::nullopt;
  }
  return r;
}

// Turns a request into the values that are stored, or refuses with 400. The checks run in the
// order name, type, printer, and the first to fail decides the answer. Texts are trimmed before
// they are tested, so a name of spaces is refused as missing.
ProductionCenterWrite normalizeProductionCenterWrite(const core::Context& ctx, db::Tx& tx,
                                                     const ProductionCenterWriteRequest& req) {
  ProductionCenterWrite w;
  w.txt = trimmed(req.txt);
  if (w.txt.empty()) refuse(400, "nameRequired");
  w.type = trimmed(req.type);
  if (w.type.empty()) w.type = "Kitchen";
  if (!productionCenterKinds().contains(w.type)) refuse(400, "invalidType");
  w.branchId = handler::positiveID(req.branchId);
  if (req.namesPrinter()) {
    // A printer id no INTEGER column holds names no printer.
    const int64_t printer = *req.defaultPrinterId;
    // The printer must exist and not be deleted at the time of the write; a request that names
    // none skips the look-up.
    auto live = tx.query_row(ctx,
                             "SELECT COUNT(*) FROM \"printer\" WHERE \"printerId\" = ? "
                             "AND \"printerIsDeleted\" IS DISTINCT FROM TRUE",
                             {org::fitsIntegerKey(printer) ? printer : 0});
    if (!live || live->get_int64(0) == 0) refuse(400, ErrInvalidPrinter);
    w.defaultPrinterId = printer;
  }
  // These two types fix some of the flags; for the others the type matters no further here.
  const bool displayOnly = w.type == "DisplayOnly", printerOnly = w.type == "PrinterOnly";
  // A flag that was sent wins over the default. For "Kitchen" with nothing sent, print, display,
  // reject and prepare are true and serve is false.
  w.canPrint = req.canPrint.value_or(!displayOnly);
  w.canDisplay = req.canDisplay.value_or(!printerOnly);
  // Reject and prepare follow the display flag when left out: sending only canDisplay false turns
  // all three off, while canReject sent as true stays on.
  w.canReject = req.canReject.value_or(w.canDisplay);
  w.canPrepare = req.canPrepare.value_or(w.canDisplay);
  w.canServe = req.canServe.value_or(false);
  // Comes after the defaults because it overrides what was sent. A "PrinterOnly" center sent with
  // canDisplay true still ends with display, reject and prepare false, and a "DisplayOnly" one
  // never prints.
  if (displayOnly) w.canPrint = false;
  if (printerOnly) w.canDisplay = w.canReject = w.canPrepare = false;
  w.code = trimmed(req.code);
  w.txt2 = trimmed(req.txt2);
  w.notes = trimmed(req.notes);
  w.isActive = req.isActive.value_or(true);
  return w;
}

// Built on the first call and kept until the program ends, so the writes can pass its address. The
// schema step and the writes use the same object and cannot drift apart.
const handler::LiveUnique& productionCenterNameRule() {
  static const handler::LiveUnique r =
      handler::withStatus(handler::liveNameRule("productionCenter", "productionCenterTxt", "productionCenterIsDeleted"),
                          409);
  return r;
}

// Needs a code spec registered for "productionCenter", since the look-up's result is dereferenced
// at once.
const handler::LiveUnique& productionCenterCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(*handler::codeSpecOf("productionCenter"), 409);
  return r;
}

// Runs the name rule before the code rule, so an error thrown by the first leaves the second
// undone for that call.
void ensureProductionCenterUniques(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::ensureLiveUnique(ctx, db, productionCenterNameRule());
  handler::ensureLiveUnique(ctx, db, productionCenterCodeRule());
}

bool productionCenterNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return liveTextTaken(ctx, tx, "productionCenterTxt", name, excludeID);
}
bool productionCenterCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID) {
  return liveTextTaken(ctx, tx, "productionCenterCode", code, excludeID);
}

// Looks for a taken name or code first, then inserts under the two uniqueness rules. The look-up
// alone is not enough, because another transaction can take the name between it and the insert.
nlohmann::ordered_json createProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const ProductionCenterWrite& w) {
  // A new center has no id yet, so 0 is passed as the row to leave out.
  rejectTaken(ctx, tx, w, 0);
  std::vector<db::Value> params = writeParams(w);
  // The user comes after the thirteen shared values because its placeholder follows the constant
  // FALSE of the deleted flag.
  params.emplace_back(handler::writerID(userID));
  auto row = handler::refusingLiveDuplicates(tx, {&productionCenterNameRule(), &productionCenterCodeRule()}, [&] {
    return tx.query_row(ctx,
                        "INSERT INTO \"productionCenter\" (\"productionCenterCode\", \"productionCenterTxt\", "
                        "\"productionCenterTxt2\", \"productionCenterBranchId\", \"productionCenterType\", "
                        "\"productionCenterDefaultPrinterId\", \"productionCenterCanPrint\", "
                        "\"productionCenterCanDisplay\", \"productionCenterCanReject\", "
                        "\"productionCenterCanPrepare\", \"productionCenterCanServe\", \"productionCenterIsActive\", "
                        "\"productionCenterNotes\", \"productionCenterIsDeleted\", \"productionCenterUserId\", "
                        "\"productionCenterDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, "
                        "CURRENT_TIMESTAMP) RETURNING \"productionCenterId\"",
                        params);
  });
  return readBack(ctx, tx, row->get_int64(0), w);
}

// Changes a live center that belongs to the given branch or to none. The duplicate test comes
// first, so a taken name is answered with 409 even when the id does not exist.
nlohmann::ordered_json updateProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                              int64_t branchID, const ProductionCenterWrite& w) {
  rejectTaken(ctx, tx, w, id);
  if (!org::fitsIntegerKey(id)) refuse(404, handler::ErrNotFound);
  std::vector<db::Value> params = writeParams(w);
  // User, id and branch must be appended in this order: the user is the last placeholder of the
  // SET list, and the id and the branch follow in the WHERE.
  params.emplace_back(handler::writerID(userID));
  params.emplace_back(id);
  params.emplace_back(branchID);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&productionCenterNameRule(), &productionCenterCodeRule()}, [&] {
    return tx.exec(
        ctx,
        fmt::format("UPDATE \"productionCenter\" c SET \"productionCenterCode\" = ?, \"productionCenterTxt\" = ?, "
                    "\"productionCenterTxt2\" = ?, \"productionCenterBranchId\" = ?, "
                    "\"productionCenterType\" = ?, \"productionCenterDefaultPrinterId\" = ?, "
                    "\"productionCenterCanPrint\" = ?, \"productionCenterCanDisplay\" = ?, "
                    "\"productionCenterCanReject\" = ?, \"productionCenterCanPrepare\" = ?, "
                    "\"productionCenterCanServe\" = ?, \"productionCenterIsActive\" = ?, "
                    "\"productionCenterNotes\" = ?, \"productionCenterUserId\" = ?, "
                    "\"productionCenterDateTime\" = CURRENT_TIMESTAMP{} AND c.\"productionCenterId\" = ?{}",
                    kLive, kOfBranch),
        params);
  });
  // No row changed means the id is unknown, deleted or of another branch; all three get the same
  // 404.
  if (n == 0) refuse(404, handler::ErrNotFound);
  return readBack(ctx, tx, id, w);
}

// Sets the deleted flag, the user and the time, and keeps the row. Since the duplicate look-ups
// count live rows only, the name and code no longer clash there. Deleting the same center again
// finds no live row and is answered with 404.
void deleteProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID) {
  if (!org::fitsIntegerKey(id)) refuse(404, handler::ErrNotFound);
  const int64_t n = tx.exec(ctx,
                            fmt::format("UPDATE \"productionCenter\" c SET \"productionCenterIsDeleted\" = TRUE, "
                                        "\"productionCenterUserId\" = ?, \"productionCenterDateTime\" = "
                                        "CURRENT_TIMESTAMP{} AND c.\"productionCenterId\" = ?{}",
                                        kLive, kOfBranch),
                            {handler::writerID(userID), id, branchID});
  if (n == 0) refuse(404, handler::ErrNotFound);
}

// Builds one condition text and one list of values side by side: each clause with a placeholder
// adds its value at the same step, in the same order. The count and the page then use the same
// pair, so the total fits the rows listed. The query is a copy, so changes to it stay in this
// call.
std::string listProductionCenters(const core::Context& ctx, db::Tx& tx, http::ListQuery query,
                                  const ProductionCenterFilter& filter) {
  // Code and type are wrapped in COALESCE, so rows without them sort as empty text and not
  // wherever the database places nulls.
  static constexpr std::array<org::SortKey, 3> kKeys{{
      {"txt", "txt", "c.\"productionCenterTxt\""},
      {"code", "code", "COALESCE(c.\"productionCenterCode\", '')"},
      {"type", "type", "COALESCE(c.\"productionCenterType\", '')"},
  }};
  const std::string_view orderBy = org::applySortKey(query, kKeys, "c.\"productionCenterId\"");
  std::string where = kLive;
  std::vector<db::Value> params;
  if (!query.Search.empty()) {
    static constexpr std::array<std::string_view, 3> kSearched{"c.\"productionCenterCode\"", "c.\"productionCenterTxt\"",
                                                               "c.\"productionCenterTxt2\""};
    where += " AND (" + handler::containingSQL(kSearched, query.Search, params) + ")";
  }
  if (const std::string type = trimmed(filter.type); !type.empty()) {
    // A text longer than the column holds no kind.
    if (type.size() > handler::kTextColumnChars) {
      where += " AND 1 = 0";
    } else {
      where += " AND c.\"productionCenterType\" = CAST(? AS VARCHAR(222))";
      params.emplace_back(type);
    }
  }
  if (filter.activeOnly) where += " AND COALESCE(c.\"productionCenterIsActive\", TRUE) = TRUE";
  // Centers without a branch are listed for every branch. A filter of 0 or less adds no condition
  // and lists the centers of all branches.
  if (filter.branchId > 0) {
    where += kOfBranch;
    params.emplace_back(org::fitsIntegerKey(filter.branchId) ? filter.branchId : 0);
  }
  if (filter.canDisplayOnly) where += " AND COALESCE(c.\"productionCenterCanDisplay\", TRUE) = TRUE";

  // Has to run before the page is read, because the list-all step below needs the total before the
  // page statement and its values are built.
  const int64_t total =
      tx.query_row(ctx, fmt::format("SELECT COUNT(*) FROM \"productionCenter\" c{}", where), params)->get_int64(0);
  http::applyListAll(query, total);
  db::Rows rows =
      tx.query(ctx,
               org::listPageSQL(query, fmt::format("{} FROM \"productionCenter\" c", kProductionCenterColumns), where,
                                orderBy),
               org::listPageParams(query, params));
  http::ListReplyText out(rows.size());
  while (rows.next()) out.add(scanProductionCenterRow(rows).toJSON());
  return out.finish(query.Page, query.PageSize, total, query);
}

}  // namespace qorvan::restaurant
