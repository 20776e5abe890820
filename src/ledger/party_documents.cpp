/*
 * Lists, creates, updates and soft-deletes the document rows attached to a party and answers them
 * as JSON. Each handler takes its ids from the path, ensures the tables, then does its database
 * work in a read or write callback. A create or update is parsed into a cleaned value, checked
 * against the party, the file and the two lookup lists, and only then stored. File names live in a
 * separate files database, so they are filled in after the rows are read. Once a write has
 * returned, a failed reload is logged and a reduced row is answered instead of an error.
 */
#include "ledger/party_documents.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "ledger/party_record.hpp"
#include "org/files_images.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "ledger/codes.hpp"

namespace qorvan::ledger {
namespace {

using ojson = nlohmann::ordered_json;

// The same two descriptors create the lookup tables and check the ids a document points to, so
// both steps stay on one definition.
const org::TxtMaster& categories() { return org::txtMasterBySlug("doc-categories"); }
const org::TxtMaster& sources() { return org::txtMasterBySlug("doc-sources"); }

// The deleted test of each lookup sits in ON, so a document whose category was soft-deleted is
// still answered, with its id but an empty text. IS DISTINCT FROM TRUE counts a NULL flag as live.
// The text ends inside WHERE, so callers append an AND or an ORDER BY, and the party id must be
// bound first.
constexpr std::string_view kSelect =
    "SELECT d.\"accountDocumentId\", d.\"accountDocumentAccountId\", d.\"accountDocumentTxt\", "
    "d.\"accountDocumentCategoryId\", c.\"docCategoryTxt\" AS \"categoryTxt\", "
    "d.\"accountDocumentSourceId\", s.\"docSourceTxt\" AS \"sourceTxt\", d.\"accountDocumentFileId\", "
    "d.\"accountDocumentIssueDate\", d.\"accountDocumentHasExpiry\", d.\"accountDocumentExpiryDate\", "
    "d.\"accountDocumentNotes\" FROM \"accountDocument\" d "
    "LEFT JOIN \"docCategory\" c ON c.\"docCategoryId\" = d.\"accountDocumentCategoryId\" "
    "AND c.\"docCategoryIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"docSource\" s ON s.\"docSourceId\" = d.\"accountDocumentSourceId\" "
    "AND s.\"docSourceIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE d.\"accountDocumentAccountId\" = ? AND d.\"accountDocumentIsDeleted\" IS DISTINCT FROM TRUE";

// Reads by the column names and aliases of kSelect, so the two change together. The file name is
// left empty for nameDocumentFiles to fill in by fileId.
ojson scanRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("accountDocumentId")},
      {"accountId", r.get_int64("accountDocumentAccountId")},
      {"txt", r.opt_string("accountDocumentTxt").value_or("")},
      {"categoryId", core::int64OrNull(r.opt_int64("accountDocumentCategoryId"))},
      {"categoryTxt", r.opt_string("categoryTxt").value_or("")},
      {"sourceId", core::int64OrNull(r.opt_int64("accountDocumentSourceId"))},
      {"sourceTxt", r.opt_string("sourceTxt").value_or("")},
      {"fileId", core::int64OrNull(r.opt_int64("accountDocumentFileId"))},
      {"fileName", ""},
      {"issueDate", org::accountDateText(r, "accountDocumentIssueDate")},
      {"hasExpiry", r.opt_bool("accountDocumentHasExpiry").value_or(false)},
      {"expiryDate", org::accountDateText(r, "accountDocumentExpiryDate")},
      {"notes", r.opt_string("accountDocumentNotes").value_or("")},
  };
}

// The returned check holds the request by reference and must not outlive it. It catches nothing:
// when the files database fails, the exception leaves prepareAccountDocumentWrite and the insert
// or update after it is not reached.
FileCheck filesOf(http::Ctx& c) {
  return [&c](int64_t id) {
    handler::Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
    return org::fitsIntegerKey(id) && org::fileExists(files.ctx(), files.db(), id);
  };
}

// Called once the write callback has returned, so a failed read must not look like a failed write,
// or a client could repeat a create and store the document twice. An empty row, from a caught
// failure or from a document no longer live, falls back to the minimal answer.
ojson reloaded(http::Ctx& c, handler::Work& w, int64_t partyID, int64_t id, const std::string& txt) {
  std::optional<ojson> row;
  try {
    row = w.read([&](db::Tx& tx) { return loadAccountDocumentRow(w.ctx(), tx, partyID, id); });
  } catch (const std::exception& e) {
    core::log_warn("party document {} answered without its reload: {}", id, e.what());
  }
  if (!row) return minimalAccountDocumentRow(id, partyID, txt);
  std::vector<ojson> one{std::move(*row)};
  nameDocumentFiles(c, one);
  return std::move(one.front());
}

void replyItem(http::Ctx& c, int status, ojson item) {
  ojson body{{"status", "ok"}, {"item", std::move(item)}};
  // The replace handler swaps invalid UTF-8 in a stored text for the replacement character; the
  // library's default would throw here and lose the answer.
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// The order is a contract: insertAccountDocument and updateAccountDocument bind these eight values
// by position, so a new column goes into this list and both statements at the same place. An
// expiry date is passed on only with HasExpiry set, even if the struct carries one.
std::vector<db::Value> accountDocumentWriteValues(const AccountDocumentWrite& w) {
  return {w.Txt,
          w.CategoryID,
          w.SourceID,
          w.FileID,
          org::accountDateValue(w.IssueDate),
          w.HasExpiry,
          org::accountDateValue(w.HasExpiry ? w.ExpiryDate : std::nullopt),
          w.Notes};
}

// An id screened by the caller; one no INTEGER column holds matches nothing.
void checkDocumentMaster(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m,
                         const std::optional<int64_t>& id, std::string_view code) {
  // Category and source are optional, so an absent id passes without a query.
  if (!id) return;
  // The tests run left to right, so the lookup is queried only for a positive id that fits the key
  // column.
  if (*id <= 0 || !org::fitsIntegerKey(*id) || !org::txtMasterIDValid(ctx, tx, m, *id)) org::fail(code);
}

// The file names of the rows from the files database; a failure leaves them
// empty and the rows are still answered.
void nameDocumentFiles(http::Ctx& c, std::vector<ojson>& rows) {
  std::vector<int64_t> ids;
  for (const auto& r : rows) {
    if (r["fileId"].is_number_integer()) ids.push_back(r["fileId"].get<int64_t>());
  }
  // With no file on any row the files database is not opened at all.
  if (ids.empty()) return;
  try {
    handler::Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
    const auto names = org::resolveFileNames(files.ctx(), files.db(), ids);
    for (auto& r : rows) {
      if (!r["fileId"].is_number_integer()) continue;
      auto it = names.find(r["fileId"].get<int64_t>());
      // An id without a known name keeps the empty fileName it was scanned with.
      if (it != names.end()) r["fileName"] = it->second;
    }
  } catch (const std::exception& e) {
    core::log_warn("party documents answered without file names, the files database failed: {}", e.what());
  }
}

// Only the lower bound is checked here. An id of 0 is refused at once, while 3000000000 passes and
// is turned away by accountRowExists as a party that does not exist.
int64_t partyPathID(const http::Ctx& c) {
  auto id = core::text::parse_int64(c.param("accountId"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidAccountIdText);
  return *id;
}

bool accountRowExists(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) return false;
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"account\" WHERE \"accountId\" = ? "
                          "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  return row && row->get_int64(0) > 0;
}

void ensureAccountDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // No foreign keys are declared, so the party, category, source and file ids are guarded only by
  // prepareAccountDocumentWrite. The 222 limit of the two texts matches the trimming in
  // parseAccountDocumentWrite.
  org::createTableIfMissing(ctx, db, "accountDocument",
                            "CREATE TABLE \"accountDocument\" ("
                            "\"accountDocumentId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"accountDocumentAccountId\" INTEGER, \"accountDocumentTxt\" VARCHAR(222), "
                            "\"accountDocumentCategoryId\" INTEGER, \"accountDocumentSourceId\" INTEGER, "
                            "\"accountDocumentFileId\" INTEGER, \"accountDocumentIssueDate\" TIMESTAMP, "
                            "\"accountDocumentHasExpiry\" BOOLEAN DEFAULT FALSE, "
                            "\"accountDocumentExpiryDate\" TIMESTAMP, \"accountDocumentNotes\" VARCHAR(222), "
                            "\"accountDocumentIsDeleted\" BOOLEAN DEFAULT FALSE NOT NULL, "
                            "\"accountDocumentUserId\" INTEGER, "
                            "\"accountDocumentDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_accountDocument\" PRIMARY KEY (\"accountDocumentId\"))");
}

// Listing and writing need more than the document table: accountRowExists reads account, and
// kSelect joins both lookup tables.
void ensureAccountDocumentTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureAccountSchema(ctx, db);
  ensureAccountDocumentSchema(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, categories());
  org::ensureTxtMasterSchema(ctx, db, sources());
}

std::optional<AccountDocumentWriteRequest> AccountDocumentWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  AccountDocumentWriteRequest r;
  // The chain stops at the first field that cannot be read, and that one field rejects the whole
  // body.
  if (!handler::readText(body, "txt", r.Txt) || !handler::readInteger(body, "categoryId", r.CategoryID) ||
      !handler::readInteger(body, "sourceId", r.SourceID) || !handler::readInteger(body, "fileId", r.FileID) ||
      !handler::readText(body, "issueDate", r.IssueDate) || !handler::readBool(body, "hasExpiry", r.HasExpiry) ||
      !handler::readText(body, "expiryDate", r.ExpiryDate) || !handler::readText(body, "notes", r.Notes)) {
    return std::nullopt;
  }
  return r;
}

// Needs no database, so a create runs it before opening its work. Category and source ids are
// copied unchecked; prepareAccountDocumentWrite tests them.
AccountDocumentWrite parseAccountDocumentWrite(const AccountDocumentWriteRequest& req) {
  AccountDocumentWrite w;
  w.Txt = core::text::trimToVarchar222(req.Txt);
  // Tested after trimming, so a name of blanks alone is refused too.
  if (w.Txt.empty()) org::fail(org::ErrNameRequired);
  if (req.FileID && *req.FileID <= 0) org::fail(ErrInvalidFile);
  w.IssueDate = core::parseAccountDate(req.IssueDate);
  w.HasExpiry = req.HasExpiry.value_or(false);
  // With hasExpiry false or absent, a sent expiryDate is neither parsed nor kept, so even a
  // malformed one is not refused.
  if (w.HasExpiry) w.ExpiryDate = core::parseAccountDate(req.ExpiryDate);
  w.Notes = core::text::trimToVarchar222(req.Notes);
  w.CategoryID = req.CategoryID;
  w.SourceID = req.SourceID;
  w.FileID = req.FileID;
  return w;
}

// The first failing check decides the error code: party, document, file, category, source. A
// documentID of 0 means a create, which has no stored row to look for.
void prepareAccountDocumentWrite(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID,
                                 const AccountDocumentWrite& w, const FileCheck& fileLive) {
  if (!accountRowExists(ctx, tx, partyID)) org::fail(ErrAccountNotFound);
  // The result is dropped on purpose; the call is made for its ErrNotFound when the document is
  // not a live one of this party.
  if (documentID > 0) storedAccountDocumentFile(ctx, tx, partyID, documentID);
  if (w.FileID && (*w.FileID <= 0 || !fileLive(*w.FileID))) org::fail(ErrInvalidFile);
  checkDocumentMaster(ctx, tx, categories(), w.CategoryID, ErrInvalidCategory);
  checkDocumentMaster(ctx, tx, sources(), w.SourceID, ErrInvalidSource);
}

// Matching on both ids makes another party's document look missing. A missing row throws, while a
// live row without a file answers an empty value, so callers can tell the two apart.
std::optional<int64_t> storedAccountDocumentFile(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                 int64_t documentID) {
  if (!org::fitsIntegerKey(partyID) || !org::fitsIntegerKey(documentID)) org::fail(org::ErrNotFound);
  auto row = tx.query_row(ctx,
                          "SELECT \"accountDocumentFileId\" FROM \"accountDocument\" WHERE \"accountDocumentId\" = ? "
                          "AND \"accountDocumentAccountId\" = ? AND \"accountDocumentIsDeleted\" IS DISTINCT FROM TRUE",
                          {documentID, partyID});
  if (!row) org::fail(org::ErrNotFound);
  auto file = row->opt_int64(0);
  // A stored id of 0 or below counts as no file; handed on as it is, it would make an update that
  // names no file fail in parseAccountDocumentWrite.
  if (file && *file <= 0) return std::nullopt;
  return file;
}

int64_t insertAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, const AccountDocumentWrite& w,
                              int64_t userID) {
  // Ten values for ten placeholders: the party, the eight document values, then the user. The
  // deleted flag is a literal, and the timestamp comes from the column default.
  std::vector<db::Value> params{partyID};
  for (auto& v : accountDocumentWriteValues(w)) params.push_back(std::move(v));
  params.push_back(org::userOrNull(userID));
  auto row = tx.query_row(ctx,
                          "INSERT INTO \"accountDocument\" (\"accountDocumentAccountId\", \"accountDocumentTxt\", "
                          "\"accountDocumentCategoryId\", \"accountDocumentSourceId\", \"accountDocumentFileId\", "
                          "\"accountDocumentIssueDate\", \"accountDocumentHasExpiry\", "
                          "\"accountDocumentExpiryDate\", \"accountDocumentNotes\", \"accountDocumentIsDeleted\", "
                          "\"accountDocumentUserId\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?) "
                          "RETURNING \"accountDocumentId\"",
                          params);
  return row->get_int64(0);
}

void updateAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID,
                           const AccountDocumentWrite& w, int64_t userID) {
  // Eleven values by position: the eight document values, the user, then the document before the
  // party, the reverse of the order kSelect takes.
  std::vector<db::Value> params = accountDocumentWriteValues(w);
  params.push_back(org::userOrNull(userID));
  params.emplace_back(documentID);
  params.emplace_back(partyID);
  const int64_t n =
      tx.exec(ctx,
              "UPDATE \"accountDocument\" SET \"accountDocumentTxt\" = ?, "
              "\"accountDocumentCategoryId\" = ?, \"accountDocumentSourceId\" = ?, "
              "\"accountDocumentFileId\" = ?, \"accountDocumentIssueDate\" = ?, "
              "\"accountDocumentHasExpiry\" = ?, \"accountDocumentExpiryDate\" = ?, "
              "\"accountDocumentNotes\" = ?, \"accountDocumentUserId\" = ?, "
              "\"accountDocumentDateTime\" = CURRENT_TIMESTAMP WHERE \"accountDocumentId\" = ? "
              "AND \"accountDocumentAccountId\" = ? AND \"accountDocumentIsDeleted\" IS DISTINCT FROM TRUE",
              params);
  // The row can be deleted between the check and this statement; without this test such an update
  // would be answered as done.
  if (n == 0) org::fail(org::ErrNotFound);
}

void deleteAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID, int64_t userID) {
  org::softDeleteLiveRow(ctx, tx, "accountDocument", userID, documentID, "accountDocumentAccountId", partyID);
}

// Empty for an id too large for the key, a deleted document or one of another party.
std::optional<ojson> loadAccountDocumentRow(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID) {
  if (!org::fitsIntegerKey(partyID) || !org::fitsIntegerKey(documentID)) return std::nullopt;
  auto row = tx.query_row(ctx, std::string(kSelect) + " AND d.\"accountDocumentId\" = ?", {partyID, documentID});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

std::vector<ojson> listAccountDocumentRows(const core::Context& ctx, db::Tx& tx, int64_t partyID) {
  std::vector<ojson> out;
  if (!org::fitsIntegerKey(partyID)) return out;
  auto rows = tx.query(ctx, std::string(kSelect) + " ORDER BY d.\"accountDocumentId\"", {partyID});
  while (rows.next()) out.push_back(scanRow(rows));
  return out;
}

// Carries the same keys in the same order as scanRow, so a client sees one shape; a key added
// there belongs here too. The blanks mean not read, not that nothing was stored.
ojson minimalAccountDocumentRow(int64_t id, int64_t partyID, const std::string& txt) {
  return ojson{{"id", id},          {"accountId", partyID}, {"txt", txt},         {"categoryId", nullptr},
               {"categoryTxt", ""}, {"sourceId", nullptr},  {"sourceTxt", ""},    {"fileId", nullptr},
               {"fileName", ""},    {"issueDate", ""},      {"hasExpiry", false}, {"expiryDate", ""},
               {"notes", ""}};
}

void ListAccountDocuments(http::Ctx& c) {
  const int64_t partyID = partyPathID(c);
  handler::Work w(c);
  w.ensure(ensureAccountDocumentTables);
  auto rows = w.read([&](db::Tx& tx) {
    // Without this check an unknown party would be answered with an empty list, just like a party
    // that has no documents.
    if (!accountRowExists(w.ctx(), tx, partyID)) org::fail(ErrAccountNotFound);
    return listAccountDocumentRows(w.ctx(), tx, partyID);
  });
  nameDocumentFiles(c, rows);
  ojson body{{"status", "ok"}, {"items", ojson::array()}};
  for (auto& r : rows) body["items"].push_back(std::move(r));
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CreateAccountDocument(http::Ctx& c) {
  const int64_t partyID = partyPathID(c);
  const AccountDocumentWrite doc = parseAccountDocumentWrite(handler::body<AccountDocumentWriteRequest>(c));
  handler::Work w(c);
  w.ensure(ensureAccountDocumentTables);
  const int64_t id = w.write([&](db::Tx& tx) {
    prepareAccountDocumentWrite(w.ctx(), tx, partyID, 0, doc, filesOf(c));
    return insertAccountDocument(w.ctx(), tx, partyID, doc, w.user().ID);
  });
  replyItem(c, 201, reloaded(c, w, partyID, id, doc.Txt));
}

// A file can be replaced but not removed: an absent fileId takes the stored one, and 0 or below is
// refused. Parsing waits until that is settled, so for a missing document with a blank name, a
// request without fileId gets ErrNotFound and one with a positive fileId gets ErrNameRequired.
void UpdateAccountDocument(http::Ctx& c) {
  const int64_t partyID = partyPathID(c);
  const int64_t id = handler::pathID(c);
  auto req = handler::body<AccountDocumentWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureAccountDocumentTables);
  // Kept outside the callback because the fallback answer needs the trimmed name after the write.
  std::string txt;
  w.write([&](db::Tx& tx) {
    // An absent file keeps the stored one, which is checked again.
    if (!req.FileID) req.FileID = storedAccountDocumentFile(w.ctx(), tx, partyID, id);
    const AccountDocumentWrite doc = parseAccountDocumentWrite(req);
    prepareAccountDocumentWrite(w.ctx(), tx, partyID, id, doc, filesOf(c));
    updateAccountDocument(w.ctx(), tx, partyID, id, doc, w.user().ID);
    txt = doc.Txt;
  });
  replyItem(c, 200, reloaded(c, w, partyID, id, txt));
}

void DeleteAccountDocument(http::Ctx& c) {
  const int64_t partyID = partyPathID(c);
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  // The delete names only the document table, so the account and lookup tables are not ensured.
  // The party id narrows the match and its row is not looked up here.
  w.ensure(ensureAccountDocumentSchema);
  w.write([&](db::Tx& tx) { deleteAccountDocument(w.ctx(), tx, partyID, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::ledger
