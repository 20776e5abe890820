/*
 * Stores printers and their links to print types inside the transaction each caller passes in. A
 * request goes from JSON into a struct of raw fields, then through normalizePrinterWrite or
 * preparePrinterPrintTypeWrite, which check and default it, and only then to the create or update
 * functions, which do not repeat those checks. Writes end by reading the row back through the same
 * column lists that the list functions use, so both give the same JSON shape. Deleting sets a
 * flag, and the SELECTs here filter on it. ensurePrinterMasters prepares the tables and indexes
 * that this work relies on.
 */
#include "printing/server/printers.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/live_unique.hpp"
#include "handler/package_tables.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "printing/printer_schema.hpp"
#include "printing/server/print_types.hpp"
#include "catalog/codes.hpp"
#include "masters/codes.hpp"
#include "printing/server/codes.hpp"
#include "installation/codes.hpp"

namespace qorvan::printing {
namespace {

// The order here is a contract with scanPrinterRow, which reads positions 0 to 12, so a column
// added in the middle shifts the ones after it. The text runs on through FROM and the join, ready
// for a WHERE. The test for a deleted branch sits in the ON clause: in a WHERE it would drop the
// printer, while here only the branch name comes back null.
constexpr const char* kColumns =
    "p.\"printerId\", p.\"printerCode\", p.\"printerTxt\", p.\"printerTxt2\", p.\"printerBranchId\", b.\"branchTxt\", "
    "p.\"printerConnectionType\", p.\"printerAddress\", p.\"printerWindowsName\", p.\"printerPaperWidthMm\", "
    "p.\"printerIsDefault\", p.\"printerIsActive\", p.\"printerNotes\" FROM \"printer\" p LEFT JOIN \"branch\" b "
    "ON b.\"branchId\" = p.\"printerBranchId\" AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE";
// IS DISTINCT FROM TRUE also keeps rows whose flag is NULL; a plain comparison with TRUE would
// lose them.
constexpr const char* kLive = " WHERE p.\"printerIsDeleted\" IS DISTINCT FROM TRUE";

// Zero and negative numbers become "no value", both when reading rows and when taking a paper
// width from a request.
std::optional<int64_t> positive(std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; }
// An absent number becomes JSON null, so the key stays in the reply instead of disappearing.
nlohmann::ordered_json optJSON(std::optional<int64_t> v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

// A template because it reads both the single row of loadPrinterRow and the moving cursor of
// listPrinters. Null texts become empty; a null active flag reads as true, but a null default flag
// as false.
template <typename R>
PrinterRow scanPrinterRow(const R& r) {
  PrinterRow p;
  p.id = r.get_int64(0);
  p.code = r.opt_string(1).value_or("");
  p.txt = r.opt_string(2).value_or("");
  p.txt2 = r.opt_string(3).value_or("");
  p.branchId = positive(r.opt_int64(4));
  p.branchTxt = r.opt_string(5).value_or("");
  p.connectionType = r.opt_string(6).value_or("");
  p.address = r.opt_string(7).value_or("");
  p.windowsName = r.opt_string(8).value_or("");
  p.paperWidthMm = positive(r.opt_int64(9));
  p.isDefault = r.opt_bool(10).value_or(false);
  p.isActive = r.opt_bool(11).value_or(true);
  p.notes = r.opt_string(12).value_or("");
  return p;
}

// These eleven values follow the order in which both the INSERT and the UPDATE begin their
// columns, and the callers append the rest. A new column must be added here and in both statements
// at the same place. An empty code is stored as NULL, so printers without a code do not share an
// empty text.
std::vector<db::Value> values(const PrinterWrite& w) {
  return {w.code.empty() ? db::Value() : db::Value(w.code),
          w.txt,
          w.txt2,
          w.branchId,
          w.connectionType,
          w.address,
          w.windowsName,
          w.paperWidthMm ? db::Value(*w.paperWidthMm) : db::Value(),
          w.isDefault,
          w.isActive,
          w.notes};
}

// Reads the positions of kLinkSelect. When the linked print type has been deleted, its id still
// appears but the text is empty, because the join no longer matches.
nlohmann::ordered_json linkRow(const db::Rows& r) {
  return {{"id", r.get_int64(0)},
          {"printerId", r.get_int64(1)},
          {"printTypeId", optJSON(positive(r.opt_int64(2)))},
          {"printTypeTxt", r.opt_string(3).value_or("")},
          {"copies", optJSON(positive(r.opt_int64(4)))},
          {"isActive", r.opt_bool(5).value_or(true)}};
}

// Ends inside the WHERE clause, so callers append either another AND or an ORDER BY. The printer
// id must be the first parameter.
constexpr const char* kLinkSelect =
    "SELECT l.\"printerPrintTypeId\", l.\"printerId\", l.\"printTypeId\", t.\"printTypeTxt\", "
    "l.\"printerPrintTypeCopies\", l.\"printerPrintTypeIsActive\" FROM \"printerPrintType\" l "
    "LEFT JOIN \"printType\" t ON t.\"printTypeId\" = l.\"printTypeId\" AND t.\"printTypeIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE l.\"printerId\" = ? AND l.\"printerPrintTypeIsDeleted\" IS DISTINCT FROM TRUE";

// Asks for both ids, so a link that belongs to another printer counts as missing.
nlohmann::ordered_json loadLink(const core::Context& ctx, db::Tx& tx, int64_t printerID, int64_t id) {
  db::Rows r = tx.query(ctx, std::string(kLinkSelect) + " AND l.\"printerPrintTypeId\" = ?", {printerID, id});
  if (!r.next()) handler::failNoRows();
  return linkRow(r);
}

// An id outside the column's range cannot name a stored row, so most callers answer "not found"
// without sending it to the database.
bool fits(int64_t id) { return handler::fitsIntegerColumn(id); }

}  // namespace

const handler::LiveUnique& printerCodeRule() {
  // Built on the first call and kept for the life of the process, which lets the writes below pass
  // its address around.
  static const handler::LiveUnique r = handler::liveCodeRule(printerCodeSpec());
  return r;
}

const handler::LiveUnique& printerNameRule() {
  static const handler::LiveUnique r = handler::liveNameRule("printer", "printerTxt", "printerIsDeleted");
  return r;
}

const handler::PrefixedCodeSpec& printerCodeSpec() {
  static const handler::PrefixedCodeSpec s = handler::codeSpec("printer", "PRN");
  return s;
}

void ensurePrinterMasters(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensurePrinterSchema(ctx, db);
  ensurePrintTypeSchema(ctx, db);
  // The indexes come after the schema calls because they need the printer table and its columns to
  // exist.
  handler::ensureLiveUnique(ctx, db, printerNameRule());
  handler::ensureLiveUnique(ctx, db, printerCodeRule());
}

std::optional<PrinterWriteRequest> PrinterWriteRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  PrinterWriteRequest r;
  // The chain stops at the first field its reader refuses, and the whole request is then dropped
  // rather than half read. Numbers and flags stay optional here, so normalizePrinterWrite can tell
  // a missing value from a zero or a false.
  const bool ok = handler::readText(j, "code", r.code) && handler::readText(j, "txt", r.txt) &&
                  handler::readText(j, "txt2", r.txt2) && handler::readText(j, "connectionType", r.connectionType) &&
                  handler::readText(j, "address", r.address) && handler::readText(j, "windowsName", r.windowsName) &&
                  handler::readText(j, "notes", r.notes) && handler::readInteger(j, "branchId", r.branchId) &&
                  handler::readInteger(j, "paperWidthMm", r.paperWidthMm) &&
                  handler::readBool(j, "isDefault", r.isDefault) && handler::readBool(j, "isActive", r.isActive);
  if (!ok) return std::nullopt;
  return r;
}

nlohmann::ordered_json PrinterRow::toJSON() const {
  return {{"id", id},
          {"code", code},
          {"txt", txt},
          {"txt2", txt2},
          {"branchId", optJSON(branchId)},
          {"branchTxt", branchTxt},
          {"connectionType", connectionType},
          {"address", address},
          {"windowsName", windowsName},
          {"paperWidthMm", optJSON(paperWidthMm)},
          {"isDefault", isDefault},
          {"isActive", isActive},
          {"notes", notes}};
}

// Turns a raw request into values ready to store. The order of the checks decides which error is
// reported when several fields are wrong: name, then code, branch and connection type. ownID is
// the printer being edited, left out of the duplicate checks so that saving it unchanged does not
// clash with itself; for a new printer it must be an id that no row has.
PrinterWrite normalizePrinterWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID, const PrinterWriteRequest& req) {
  PrinterWrite w;
  w.txt = core::text::trimmed(req.txt);
  if (w.txt.empty()) throw core::Error::coded(codes::kNameRequired);
  // Upper and lower case count as the same name, so "Kitchen" is refused when a live "KITCHEN"
  // exists. The CAST gives the parameter a type, since inside LOWER there is no column to take one
  // from. Names of deleted printers are free to use again.
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 1 FROM \"printer\" WHERE \"printerIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND LOWER(\"printerTxt\") = LOWER(CAST(? AS VARCHAR(222))) AND \"printerId\" <> ?",
                   {w.txt, ownID})) {
    throw core::Error::coded(codes::kNameExists);
  }
  w.code = core::text::trimmed(req.code);
  handler::rejectIfCodeExists(ctx, tx, printerCodeSpec(), w.code, ownID);
  w.branchId = handler::validateRequiredBranch(ctx, tx, req.branchId);
  w.connectionType = core::text::trimmed(req.connectionType);
  if (!handler::allowedPrinterConnectionTypes.contains(w.connectionType))
    throw core::Error::coded(codes::kInvalidConnection);
  w.txt2 = core::text::trimmed(req.txt2);
  w.address = core::text::trimmed(req.address);
  w.windowsName = core::text::trimmed(req.windowsName);
  w.notes = core::text::trimmed(req.notes);
  // A width of 0 or less is not an error but is stored as no width: 80 stays 80, while 0 and -5
  // become NULL.
  w.paperWidthMm = positive(req.paperWidthMm);
  w.isDefault = req.isDefault.value_or(false);
  // The defaults hold for updates too: a request that leaves out isActive makes the printer
  // active, whatever was stored before.
  w.isActive = req.isActive.value_or(true);
  return w;
}

PrinterRow loadPrinterRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name) {
  std::optional<db::Row> r;
  if (id >= 1) {
    // An id that does not fit leaves the row empty, so it ends in the same "no rows" answer as an
    // unknown id.
    if (fits(id)) r = tx.query_row(ctx, fmt::format("SELECT {}{} AND p.\"printerId\" = ?", kColumns, kLive), {id});
  } else {
    const std::string n = core::text::trimmed(name);
    if (n.empty()) throw core::Error::coded(codes::kNotFound);
    // The match is exact in case, unlike the duplicate check in normalizePrinterWrite. Should
    // several live rows share the name, the descending order with FIRST 1 picks the highest id.
    r = tx.query_row(ctx,
                     fmt::format("SELECT FIRST 1 {}{} AND p.\"printerTxt\" = CAST(? AS VARCHAR(222)) "
                                 "ORDER BY p.\"printerId\" DESC",
                                 kColumns, kLive),
                     {n});
  }
  if (!r) handler::failNoRows();
  return scanPrinterRow(*r);
}

// Takes the query by value because the sort and "list all" steps below adjust it before the page
// is read.
std::string listPrinters(const core::Context& ctx, db::Tx& tx, http::ListQuery query) {
  // Maps the sort names to SQL expressions. COALESCE makes a missing code, branch or connection
  // type sort as an empty text.
  static constexpr std::array<org::SortKey, 4> kKeys{{
      {"txt", "txt", "p.\"printerTxt\""},
      {"code", "code", "COALESCE(p.\"printerCode\", '')"},
      {"branch", "branch", "COALESCE(b.\"branchTxt\", '')"},
      {"connectiontype", "connectionType", "COALESCE(p.\"printerConnectionType\", '')"},
  }};
  const std::string_view orderBy = org::applySortKey(query, kKeys, "p.\"printerId\"");
  std::string where = kLive;
  // Holds the values for the placeholders in the WHERE text. The text and the values grow together
  // and serve both the count and the page, so the total describes the same rows as the list.
  std::vector<db::Value> params;
  if (!query.Search.empty()) {
    static constexpr std::array<std::string_view, 4> kSearched{"p.\"printerCode\"", "p.\"printerTxt\"",
                                                               "p.\"printerTxt2\"", "p.\"printerAddress\""};
    where += " AND (" + handler::containingSQL(kSearched, query.Search, params) + ")";
  }
  // The count leaves out the branch join, which works because the filter names only columns of p.
  // Searching the branch text as well would need the join here too.
  const int64_t total =
      tx.query_row(ctx, fmt::format("SELECT COUNT(*) FROM \"printer\" p{}", where), params)->get_int64(0);
  // Must stand between the count and the page query: it needs the total, and the page SQL and its
  // parameters are built from the query it leaves behind.
  http::applyListAll(query, total);
  db::Rows rows = tx.query(ctx, org::listPageSQL(query, kColumns, where, orderBy), org::listPageParams(query, params));
  http::ListReplyText out(rows.size());
  while (rows.next()) out.add(scanPrinterRow(rows).toJSON());
  // Page and size are read from the adjusted query, so the reply reports what was really used.
  return out.finish(query.Page, query.PageSize, total, query);
}

// Expects w from normalizePrinterWrite in the same transaction, as nothing is trimmed or checked
// again here.
PrinterRow createPrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, const PrinterWrite& w) {
  std::vector<db::Value> v = values(w);
  // Fills the placeholder after the literal FALSE, so it must follow the eleven shared values.
  v.push_back(handler::writerID(userID));
  // The earlier checks cannot see a name or code that another transaction is adding at the same
  // moment. The statement therefore runs under the two unique rules, which turn such a clash into
  // a refusal.
  const int64_t id = handler::refusingLiveDuplicates(tx, {&printerNameRule(), &printerCodeRule()}, [&] {
    return tx
        .query_row(ctx,
                   "INSERT INTO \"printer\" (\"printerCode\", \"printerTxt\", \"printerTxt2\", \"printerBranchId\", "
                   "\"printerConnectionType\", \"printerAddress\", \"printerWindowsName\", \"printerPaperWidthMm\", "
                   "\"printerIsDefault\", \"printerIsActive\", \"printerNotes\", \"printerIsDeleted\", "
                   "\"printerUserId\", \"printerDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, "
                   "CURRENT_TIMESTAMP) RETURNING \"printerId\"",
                   v)
        ->get_int64(0);
  });
  // Read back to get the branch name, which w does not carry. The name argument stays empty
  // because a positive id is looked up by id alone.
  return loadPrinterRow(ctx, tx, id, "");
}

// Replaces the full set of editable columns, not just the changed ones, so w must describe the
// whole printer.
PrinterRow updatePrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, const PrinterWrite& w) {
  if (!fits(id)) throw core::Error::refusal(codes::kNotFound);
  std::vector<db::Value> v = values(w);
  // The order matters: the writer comes last in the SET list, and the id after it belongs to the
  // WHERE.
  v.push_back(handler::writerID(userID));
  v.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&printerNameRule(), &printerCodeRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"printer\" SET \"printerCode\" = ?, \"printerTxt\" = ?, \"printerTxt2\" = ?, "
                   "\"printerBranchId\" = ?, \"printerConnectionType\" = ?, \"printerAddress\" = ?, "
                   "\"printerWindowsName\" = ?, \"printerPaperWidthMm\" = ?, \"printerIsDefault\" = ?, "
                   "\"printerIsActive\" = ?, \"printerNotes\" = ?, \"printerUserId\" = ?, "
                   "\"printerDateTime\" = CURRENT_TIMESTAMP WHERE \"printerId\" = ? "
                   "AND \"printerIsDeleted\" IS DISTINCT FROM TRUE",
                   v);
  });
  // No row changed means that the printer is unknown or already deleted; the caller gets the same
  // answer for both.
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  return loadPrinterRow(ctx, tx, id, "");
}

// Marks the row as deleted and records who did it and when. A second call finds no live row and is
// refused. The links of the printer are left as they are, but preparePrinterPrintTypeWrite refuses
// further ones because the printer is no longer live.
void deletePrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  const int64_t n = fits(id) ? tx.exec(ctx,
                                       "UPDATE \"printer\" SET \"printerIsDeleted\" = TRUE, \"printerUserId\" = ?, "
                                       "\"printerDateTime\" = CURRENT_TIMESTAMP WHERE \"printerId\" = ? "
                                       "AND \"printerIsDeleted\" IS DISTINCT FROM TRUE",
                                       {handler::writerID(userID), id})
                             : 0;
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

std::optional<PrinterPrintTypeWriteRequest> PrinterPrintTypeWriteRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  PrinterPrintTypeWriteRequest r;
  // Only the form of the fields is tested here; the print type and the range of copies are left to
  // preparePrinterPrintTypeWrite, which has the database at hand.
  if (!handler::readInteger(j, "printTypeId", r.printTypeId) || !handler::readInteger(j, "copies", r.copies) ||
      !handler::readBool(j, "isActive", r.isActive)) {
    return std::nullopt;
  }
  return r;
}

bool printerIsLive(const core::Context& ctx, db::Tx& tx, int64_t printerID) {
  // The range test comes first, so an id that is too large never reaches the query.
  return fits(printerID) &&
         tx.query_row(ctx,
                      "SELECT 1 FROM \"printer\" WHERE \"printerId\" = ? AND \"printerIsDeleted\" IS DISTINCT FROM TRUE",
                      {printerID})
             .has_value();
}

// Checks the printer first, then the print type, the copies and the pair. linkID is the link being
// edited and is left out of the duplicate search; for a new link it must be an id that no row has.
PrinterPrintTypeWrite preparePrinterPrintTypeWrite(const core::Context& ctx, db::Tx& tx, int64_t printerID,
                                                   int64_t linkID, const PrinterPrintTypeWriteRequest& req) {
  if (!printerIsLive(ctx, tx, printerID)) throw core::Error::coded(codes::kNotFound);
  PrinterPrintTypeWrite w;
  w.printTypeId = validatePrintTypeID(ctx, tx, req.printTypeId);
  // Missing copies are allowed and stored as NULL, but a given number must be at least 1: 3 is
  // kept and 0 is refused. This differs from the paper width, where 0 quietly becomes no value.
  if (req.copies && *req.copies <= 0) throw core::Error::coded(codes::kInvalidCopies);
  w.copies = req.copies;
  // A printer may have one live link per print type. Deleted links do not count, so a removed
  // print type can be added again, and an inactive link still blocks a second one.
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 1 FROM \"printerPrintType\" WHERE \"printerId\" = ? AND \"printTypeId\" = ? "
                   "AND \"printerPrintTypeIsDeleted\" IS DISTINCT FROM TRUE AND \"printerPrintTypeId\" <> ?",
                   {printerID, w.printTypeId, linkID})) {
    throw core::Error::coded(codes::kDuplicatePrintType);
  }
  w.isActive = req.isActive.value_or(true);
  return w;
}

nlohmann::ordered_json listPrinterPrintTypes(const core::Context& ctx, db::Tx& tx, int64_t printerID) {
  db::Rows r = tx.query(ctx, std::string(kLinkSelect) + " ORDER BY l.\"printerPrintTypeId\"", {printerID});
  // Starts as an array so that a printer without links, or an unknown one, gives [] and not null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  while (r.next()) items.push_back(linkRow(r));
  return items;
}

nlohmann::ordered_json createPrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID,
                                              const PrinterPrintTypeWrite& w) {
  // Relies on preparePrinterPrintTypeWrite having confirmed the printer, the print type and the
  // pair; the statement itself only stores them.
  const int64_t id = tx.query_row(ctx,
                                  "INSERT INTO \"printerPrintType\" (\"printerId\", \"printTypeId\", "
                                  "\"printerPrintTypeCopies\", \"printerPrintTypeIsActive\", "
                                  "\"printerPrintTypeIsDeleted\", \"printerPrintTypeUserId\") "
                                  "VALUES (?, ?, ?, ?, FALSE, ?) RETURNING \"printerPrintTypeId\"",
                                  {printerID, w.printTypeId, w.copies ? db::Value(*w.copies) : db::Value(), w.isActive,
                                   handler::writerID(userID)})
                         ->get_int64(0);
  return loadLink(ctx, tx, printerID, id);
}

nlohmann::ordered_json updatePrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID,
                                              int64_t id, const PrinterPrintTypeWrite& w) {
  // The printer id in the WHERE clause ties the link to its printer: link 7 of printer 2 cannot be
  // changed through printer 3, which gives zero rows and "not found".
  const int64_t n =
      fits(id) ? tx.exec(ctx,
                         "UPDATE \"printerPrintType\" SET \"printTypeId\" = ?, \"printerPrintTypeCopies\" = ?, "
                         "\"printerPrintTypeIsActive\" = ?, \"printerPrintTypeUserId\" = ?, "
                         "\"printerPrintTypeDateTime\" = CURRENT_TIMESTAMP WHERE \"printerPrintTypeId\" = ? "
                         "AND \"printerId\" = ? AND \"printerPrintTypeIsDeleted\" IS DISTINCT FROM TRUE",
                         {w.printTypeId, w.copies ? db::Value(*w.copies) : db::Value(), w.isActive,
                          handler::writerID(userID), id, printerID})
               : 0;
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  return loadLink(ctx, tx, printerID, id);
}

void deletePrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID, int64_t id) {
  // Deleting has no prepare step before it, so the range of the printer id is tested here along
  // with that of the link.
  const int64_t n = fits(id) && fits(printerID)
                        ? tx.exec(ctx,
                                  "UPDATE \"printerPrintType\" SET \"printerPrintTypeIsDeleted\" = TRUE, "
                                  "\"printerPrintTypeUserId\" = ?, \"printerPrintTypeDateTime\" = CURRENT_TIMESTAMP "
                                  "WHERE \"printerPrintTypeId\" = ? AND \"printerId\" = ? "
                                  "AND \"printerPrintTypeIsDeleted\" IS DISTINCT FROM TRUE",
                                  {handler::writerID(userID), id, printerID})
                        : 0;
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

}  // namespace qorvan::printing
