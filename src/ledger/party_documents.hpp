#pragma once
// Documents attached to a party: title, category and source (text masters),
// issue and expiry dates, notes and a file held by id in the files database.
// Every read and write is scoped by the party as well as the document id.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::org {
struct TxtMaster;
}

namespace qorvan::ledger {

inline constexpr std::string_view ErrAccountNotFound = "accountNotFound";
inline constexpr std::string_view ErrInvalidFile = "invalidFile";
inline constexpr std::string_view ErrInvalidCategory = "invalidCategory";
inline constexpr std::string_view ErrInvalidSource = "invalidSource";

// The ":accountId" of a party's sub-routes as an id above 0; otherwise 400
// "invalid accountId".
int64_t partyPathID(const http::Ctx& c);

// Whether a live party has the id. Neither ensures the table nor screens the
// id beyond what an INTEGER column holds.
bool accountRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

void ensureAccountDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The party table, the documents and the category and source masters.
void ensureAccountDocumentTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct AccountDocumentWriteRequest {
  std::string Txt, IssueDate, ExpiryDate, Notes;
  std::optional<int64_t> CategoryID, SourceID, FileID;
  std::optional<bool> HasExpiry;
  static std::optional<AccountDocumentWriteRequest> fromJSON(const nlohmann::json& body);
};

struct AccountDocumentWrite {
  std::string Txt, Notes;
  std::optional<int64_t> CategoryID, SourceID, FileID;
  std::optional<core::Time> IssueDate, ExpiryDate;
  bool HasExpiry = false;
};

// Throws "nameRequired", "invalidFile" or "invalidDate".
AccountDocumentWrite parseAccountDocumentWrite(const AccountDocumentWriteRequest& req);

// A category or source id given in a write: above 0 and a live row of type
// 0 of the master, else the code. No id passes.
void checkDocumentMaster(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m,
                         const std::optional<int64_t>& id, std::string_view code);
// The "fileName" of the rows that carry a "fileId", from the session's files
// database; when it fails the names stay empty and the rows are answered.
void nameDocumentFiles(http::Ctx& c, std::vector<nlohmann::ordered_json>& rows);

// The written columns in order: title, category, source, file, issue date,
// has-expiry, expiry date (NULL unless it expires), notes.
std::vector<db::Value> accountDocumentWriteValues(const AccountDocumentWrite& w);

// Whether a file id names a live file of the session's files database.
using FileCheck = std::function<bool(int64_t)>;

// The reference checks of a write in order: the live party
// ("accountNotFound"), on update the live document of that party
// ("notFound"), the file ("invalidFile"), category and source.
void prepareAccountDocumentWrite(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID,
                                 const AccountDocumentWrite& w, const FileCheck& fileLive);

// The stored file of the party's live document; "notFound" without one.
std::optional<int64_t> storedAccountDocumentFile(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                 int64_t documentID);

int64_t insertAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, const AccountDocumentWrite& w,
                              int64_t userID);
// "notFound" when no live document of the party changed.
void updateAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID,
                           const AccountDocumentWrite& w, int64_t userID);
void deleteAccountDocument(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t documentID, int64_t userID);

// Reply rows with an empty "fileName"; the caller names the files.
std::optional<nlohmann::ordered_json> loadAccountDocumentRow(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                             int64_t documentID);
std::vector<nlohmann::ordered_json> listAccountDocumentRows(const core::Context& ctx, db::Tx& tx, int64_t partyID);
// The row a write answers when its reload failed.
nlohmann::ordered_json minimalAccountDocumentRow(int64_t id, int64_t partyID, const std::string& txt);

void ListAccountDocuments(http::Ctx& c);
void CreateAccountDocument(http::Ctx& c);
void UpdateAccountDocument(http::Ctx& c);
void DeleteAccountDocument(http::Ctx& c);

}  // namespace qorvan::ledger
