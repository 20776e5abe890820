/*
 * Keeps the bank accounts and payment cards of a party in accountBankDetails and answers the four
 * HTTP calls that list and change them. A create or update goes from JSON to a request struct,
 * then to cleaned column values, then through the checks and the SQL statement in one transaction,
 * after which the row is read back for the reply. Tables are ensured before that transaction
 * opens. Card and confirmation codes are sealed in the row and masked in replies, and an update
 * needs the stored form to recognise a mask that comes back. Deleted rows stay in the table, so
 * reads filter them out.
 */
#include "banking/party_bank_details.hpp"

#include <fmt/format.h>

#include "banking/bank_accounts.hpp"
#include "banking/banks.hpp"
#include "banking/card_types.hpp"
#include "banking/payment_methods.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "ledger/party_documents.hpp"
#include "ledger/party_record.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "org/departments.hpp"
#include "org/files_images.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"
#include "security/field_secret.hpp"

namespace qorvan::banking {
namespace {

constexpr std::string_view kTable = "accountBankDetails";
// Also compared with what a client sends back, so after a change here the masks still shown on
// open screens would count as new codes.
constexpr std::string_view kMask = "****";

// Screens an id of a body: one no INTEGER column holds names no row.
std::optional<int64_t> screened(const std::optional<int64_t>& id, std::string_view code) {
  // An absent id passes through as absent. Only an id outside the key range fails, before a query
  // would bind it.
  if (id && !org::fitsIntegerKey(*id)) org::fail(code);
  return id;
}

// Ends inside the WHERE clause with the party id as its only parameter, so callers can append a
// condition or an ORDER BY, and values they add bind after the party id. The aliases br, bk, cu
// and ct must agree between the column calls and the joins. IS DISTINCT FROM TRUE lets a row with
// a null deleted flag count as live.
std::string selectSQL(const BankDetailsJoins& j) {
  return "SELECT d.\"accountBankDetailsId\", d.\"accountBankDetailsAccountId\", d.\"accountBankDetailsBranchId\", " +
         j.Branch.column("br", "branchTxt", "branchTxt") + ", d.\"accountBankDetailsBankId\", " +
         j.Bank.column("bk", "bankTxt", "bankTxt") +
         ", d.\"accountBankDetailsType\", d.\"accountBankDetailsAccountName\", "
         "d.\"accountBankDetailsAccountNumber\", d.\"accountBankDetailsSwiftCode\", d.\"accountBankDetailsIban\", "
         "d.\"accountBankDetailsRoutingNumber\", d.\"accountBankDetailsCurrencyId\", " +
         j.Currency.column("cu", "currencyTxt", "currencyTxt") + ", " +
         j.Currency.column("cu", "currencyValue", "currencyValue", "DECIMAL(18,6)") +
         ", d.\"accountBankDetailsBankCardTypeId\", " + j.CardType.column("ct", "bankCardTypeTxt", "bankCardTypeTxt") +
         ", d.\"accountBankDetailsCardCode\", d.\"accountBankDetailsConfirmCode\", "
         "d.\"accountBankDetailsExpiryDate\", d.\"accountBankDetailsIsActive\", d.\"accountBankDetailsIsVerified\", "
         "d.\"accountBankDetailsIsDefault\", d.\"accountBankDetailsNotes\", d.\"accountBankDetailsImageId\" "
         "FROM \"accountBankDetails\" d" +
         leftJoinLive(j.Branch, "branch", "br", "d.\"accountBankDetailsBranchId\"") +
         leftJoinLive(j.Bank, "bank", "bk", "d.\"accountBankDetailsBankId\"") +
         leftJoinLive(j.Currency, "currency", "cu", "d.\"accountBankDetailsCurrencyId\"") +
         leftJoinLive(j.CardType, "bankCardType", "ct", "d.\"accountBankDetailsBankCardTypeId\"") +
         " WHERE d.\"accountBankDetailsAccountId\" = ? AND d.\"accountBankDetailsIsDeleted\" IS DISTINCT FROM TRUE";
}

// Reads the columns of selectSQL by name, so a column added there needs its key here and in
// minimalAccountBankDetailsRow. The two codes leave only through the masking functions. Null flags
// take the column defaults: active reads as true, verified and default as false.
ojson scanRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("accountBankDetailsId")},
      {"accountId", r.get_int64("accountBankDetailsAccountId")},
      {"branchId", core::idOrNull(r.opt_int64("accountBankDetailsBranchId"))},
      {"branchTxt", textOf(r, "branchTxt")},
      {"bankId", core::idOrNull(r.opt_int64("accountBankDetailsBankId"))},
      {"bankTxt", textOf(r, "bankTxt")},
      {"type", textOf(r, "accountBankDetailsType")},
      {"accountName", textOf(r, "accountBankDetailsAccountName")},
      {"accountNumber", textOf(r, "accountBankDetailsAccountNumber")},
      {"swiftCode", textOf(r, "accountBankDetailsSwiftCode")},
      {"iban", textOf(r, "accountBankDetailsIban")},
      {"routingNumber", textOf(r, "accountBankDetailsRoutingNumber")},
      {"currencyId", core::idOrNull(r.opt_int64("accountBankDetailsCurrencyId"))},
      {"currencyTxt", textOf(r, "currencyTxt")},
      {"currencyValue", numberOf(r, "currencyValue")},
      {"bankCardTypeId", core::idOrNull(r.opt_int64("accountBankDetailsBankCardTypeId"))},
      {"bankCardTypeTxt", textOf(r, "bankCardTypeTxt")},
      {"cardCode", maskedCardCode(textOf(r, "accountBankDetailsCardCode"))},
      {"confirmCode", maskedConfirmCode(textOf(r, "accountBankDetailsConfirmCode"))},
      {"expiryDate", org::accountDateText(r, "accountBankDetailsExpiryDate")},
      {"isActive", r.opt_bool("accountBankDetailsIsActive").value_or(true)},
      {"isVerified", r.opt_bool("accountBankDetailsIsVerified").value_or(false)},
      {"isDefault", r.opt_bool("accountBankDetailsIsDefault").value_or(false)},
      {"notes", textOf(r, "accountBankDetailsNotes")},
      {"imageId", core::idOrNull(r.opt_int64("accountBankDetailsImageId"))},
  };
}

// The data columns in table order, the codes as they are stored.
Columns dataColumns(const AccountBankDetailsWrite& w, std::string cardCode, std::string confirmCode) {
  // The party id is not in the list: an insert adds it and an update uses it as a condition, so an
  // update cannot move a row to another party. An update writes the whole list, so a text field
  // that comes in empty overwrites the stored one.
  return {
      {"accountBankDetailsBranchId", w.BranchID},
      {"accountBankDetailsBankId", w.BankID},
      {"accountBankDetailsType", w.Type},
      {"accountBankDetailsAccountName", w.AccountName},
      {"accountBankDetailsAccountNumber", w.AccountNumber},
      {"accountBankDetailsSwiftCode", w.SwiftCode},
      {"accountBankDetailsIban", w.Iban},
      {"accountBankDetailsRoutingNumber", w.RoutingNumber},
      {"accountBankDetailsCurrencyId", w.CurrencyID},
      {"accountBankDetailsBankCardTypeId", w.BankCardTypeID},
      {"accountBankDetailsCardCode", std::move(cardCode)},
      {"accountBankDetailsConfirmCode", std::move(confirmCode)},
      {"accountBankDetailsExpiryDate", org::accountDateValue(w.ExpiryDate)},
      {"accountBankDetailsIsActive", w.IsActive},
      {"accountBankDetailsIsVerified", w.IsVerified},
      {"accountBankDetailsIsDefault", w.IsDefault},
      {"accountBankDetailsNotes", w.Notes},
      {"accountBankDetailsImageId", w.ImageID},
  };
}

ImageCheck imagesOf(http::Ctx& c) {
  // Opens a second unit of work, on the files database, only when it is called, so a write without
  // an image leaves that database alone. The lambda holds the request context by reference and
  // must not outlive the request.
  return [&c](int64_t id) {
    handler::Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
    files.ensure(org::ensureImageSchema);
    return org::imageExists(files.ctx(), files.db(), id);
  };
}

// The tables of the ids a write names, before its transaction.
void ensureWriteTables(const handler::Work& w, const AccountBankDetailsWrite& v) {
  // The party and bank-detail tables are needed whatever the body holds. The look-up tables are
  // ensured only when their id is set, so a write without a bank does not ask for the bank table.
  w.ensure(ledger::ensureAccountSchema);
  w.ensure(ensureAccountBankDetailsSchema);
  if (v.BranchID) w.ensure(org::ensureBranchSchema);
  if (v.BankID) w.ensure(ensureBankSchema);
  if (v.CurrencyID) w.ensure(org::ensureCurrencySchema);
  if (v.BankCardTypeID) w.ensure(ensureBankCardTypeSchema);
}

// The write is already finished here, so a failing reload is logged and answered with the minimal
// row instead of an error, which could lead a client to send the same create again. The join
// look-up sits inside the try because it also asks the database. A row deleted in the meantime
// loads as nothing and takes the same fallback.
ojson reloaded(handler::Work& w, int64_t partyID, int64_t id, const std::string& accountName) {
  std::optional<ojson> row;
  try {
    const BankDetailsJoins joins = bankDetailsJoinsOf(w.ctx(), w.db());
    row = w.read([&](db::Tx& tx) { return loadAccountBankDetailsRow(w.ctx(), tx, joins, partyID, id); });
  } catch (const std::exception& e) {
    core::log_warn("party bank details {} answered without their reload: {}", id, e.what());
  }
  return row ? std::move(*row) : minimalAccountBankDetailsRow(id, partyID, accountName);
}

void replyItem(http::Ctx& c, int status, ojson item) {
  ojson body{{"status", "ok"}, {"item", std::move(item)}};
  // The replace handler swaps invalid UTF-8 in stored text for the replacement character. The
  // default handler would throw and lose the reply of a finished write.
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

void ensureAccountBankDetailsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The code columns hold sealed text, so their 222 characters bound the sealed form and not the
  // code as typed.
  org::createTableIfMissing(
      ctx, db, kTable,
      "CREATE TABLE \"accountBankDetails\" ("
      "\"accountBankDetailsId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
      "\"accountBankDetailsAccountId\" INTEGER, \"accountBankDetailsBranchId\" INTEGER, "
      "\"accountBankDetailsBankId\" INTEGER, \"accountBankDetailsType\" VARCHAR(222), "
      "\"accountBankDetailsAccountName\" VARCHAR(222), \"accountBankDetailsAccountNumber\" VARCHAR(222), "
      "\"accountBankDetailsSwiftCode\" VARCHAR(222), \"accountBankDetailsIban\" VARCHAR(222), "
      "\"accountBankDetailsRoutingNumber\" VARCHAR(222), \"accountBankDetailsCurrencyId\" INTEGER, "
      "\"accountBankDetailsBankCardTypeId\" INTEGER, \"accountBankDetailsCardCode\" VARCHAR(222), "
      "\"accountBankDetailsConfirmCode\" VARCHAR(222), \"accountBankDetailsExpiryDate\" TIMESTAMP, "
      "\"accountBankDetailsIsActive\" BOOLEAN DEFAULT TRUE, \"accountBankDetailsIsVerified\" BOOLEAN DEFAULT FALSE, "
      "\"accountBankDetailsIsDefault\" BOOLEAN DEFAULT FALSE, \"accountBankDetailsNotes\" VARCHAR(222), "
      "\"accountBankDetailsImageId\" INTEGER, \"accountBankDetailsIsDeleted\" BOOLEAN DEFAULT FALSE NOT NULL, "
      "\"accountBankDetailsUserId\" INTEGER, "
      "\"accountBankDetailsDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
      "CONSTRAINT \"PK_accountBankDetails\" PRIMARY KEY (\"accountBankDetailsId\"))");
}

// The chain stops at the first reader that returns false and the half-filled request is dropped,
// so a caller gets a complete request or nullopt. The flags stay optional to tell an absent one
// from false, and parseAccountBankDetailsWrite picks the default.
std::optional<AccountBankDetailsWriteRequest> AccountBankDetailsWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  AccountBankDetailsWriteRequest r;
  const bool ok =
      handler::readInt(body, "branchId", r.BranchID) && handler::readInt(body, "bankId", r.BankID) &&
      handler::readText(body, "type", r.Type) && handler::readText(body, "accountName", r.AccountName) &&
      handler::readText(body, "accountNumber", r.AccountNumber) && handler::readText(body, "swiftCode", r.SwiftCode) &&
      handler::readText(body, "iban", r.Iban) && handler::readText(body, "routingNumber", r.RoutingNumber) &&
      handler::readInt(body, "currencyId", r.CurrencyID) &&
      handler::readInt(body, "bankCardTypeId", r.BankCardTypeID) && handler::readText(body, "cardCode", r.CardCode) &&
      handler::readText(body, "confirmCode", r.ConfirmCode) && handler::readText(body, "expiryDate", r.ExpiryDate) &&
      handler::readBool(body, "isActive", r.IsActive) && handler::readBool(body, "isVerified", r.IsVerified) &&
      handler::readBool(body, "isDefault", r.IsDefault) && handler::readText(body, "notes", r.Notes) &&
      handler::readInt(body, "imageId", r.ImageID);
  if (!ok) return std::nullopt;
  return r;
}

// Works without a database, so a create with bad input is refused before the handler takes one.
// The order of the checks decides the answer: a blank name together with a bad date gives
// nameRequired.
AccountBankDetailsWrite parseAccountBankDetailsWrite(const AccountBankDetailsWriteRequest& req) {
  AccountBankDetailsWrite w;
  w.AccountName = core::text::trimToVarchar222(req.AccountName);
  if (w.AccountName.empty()) org::fail(org::ErrNameRequired);
  w.ExpiryDate = core::parseAccountDate(req.ExpiryDate);
  w.IsActive = req.IsActive.value_or(true);
  w.IsVerified = req.IsVerified.value_or(false);
  w.IsDefault = req.IsDefault.value_or(false);
  // An image id of 0 is refused, whereas the branch, bank, currency and card type ids go through
  // positiveOrNull below.
  if (req.ImageID && *req.ImageID < 1) org::fail(org::ErrInvalidImage);
  w.ImageID = req.ImageID;
  w.Type = core::text::trimToVarchar222(req.Type);
  w.AccountNumber = core::text::trimToVarchar222(req.AccountNumber);
  w.SwiftCode = core::text::trimToVarchar222(req.SwiftCode);
  w.Iban = core::text::trimToVarchar222(req.Iban);
  w.RoutingNumber = core::text::trimToVarchar222(req.RoutingNumber);
  // Trimming comes before the mask comparison in storedCode, so a returned mask padded with spaces
  // still counts as the mask.
  w.CardCode = core::text::trimToVarchar222(req.CardCode);
  w.ConfirmCode = core::text::trimToVarchar222(req.ConfirmCode);
  w.Notes = core::text::trimToVarchar222(req.Notes);
  w.BranchID = positiveOrNull(req.BranchID);
  w.BankID = positiveOrNull(req.BankID);
  w.CurrencyID = positiveOrNull(req.CurrencyID);
  w.BankCardTypeID = positiveOrNull(req.BankCardTypeID);
  return w;
}

// Runs inside the write's transaction and returns nothing, because a failed check throws and so
// ends the write. An id of 0 marks a create and skips the row check.
void prepareAccountBankDetailsWrite(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id,
                                    const AccountBankDetailsWrite& w, const ImageCheck& imageLive) {
  if (!ledger::accountRowExists(ctx, tx, partyID)) org::fail(ledger::ErrAccountNotFound);
  // Called only for its notFound. The update handler reads the row again for the codes.
  if (id > 0) storedAccountBankDetails(ctx, tx, partyID, id);
  validateBankAccountBranch(ctx, tx, screened(w.BranchID, "invalidBranch"));
  validateBankAccountBank(ctx, tx, screened(w.BankID, ErrInvalidBank));
  org::validateBranchCurrency(ctx, tx, screened(w.CurrencyID, "invalidCurrency"));
  validatePaymentMethodCardType(ctx, tx, screened(w.BankCardTypeID, ErrInvalidCardType));
  // The range tests stand first, so the files database is asked only about an id that a key column
  // can hold.
  if (w.ImageID && (*w.ImageID < 1 || !org::fitsIntegerKey(*w.ImageID) || !imageLive(*w.ImageID))) {
    org::fail(org::ErrInvalidImage);
  }
}

StoredBankDetails storedAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id) {
  // The row id is matched together with its party, so the id of another party's row is answered as
  // notFound too.
  if (!org::fitsIntegerKey(partyID) || !org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  auto row = tx.query_row(ctx,
                          "SELECT \"accountBankDetailsImageId\", \"accountBankDetailsCardCode\", "
                          "\"accountBankDetailsConfirmCode\" FROM \"accountBankDetails\" "
                          "WHERE \"accountBankDetailsId\" = ? AND \"accountBankDetailsAccountId\" = ? "
                          "AND \"accountBankDetailsIsDeleted\" IS DISTINCT FROM TRUE",
                          {id, partyID});
  if (!row) org::fail(org::ErrNotFound);
  StoredBankDetails s;
  s.ImageID = row->opt_int64(0);
  // A stored image of 0 or below reads as none. Otherwise an update that leaves the image out
  // would take that value over and be refused with invalidImage.
  if (s.ImageID && *s.ImageID <= 0) s.ImageID.reset();
  s.CardCode = row->opt_string(1).value_or("");
  s.ConfirmCode = row->opt_string(2).value_or("");
  return s;
}

// A code that cannot be opened shows the bare mask instead of failing the whole list. When that
// mask is sent back it matches again in storedCode, and the unreadable text is kept as it was.
std::string maskedCardCode(const std::string& stored) {
  if (stored.empty()) return "";
  std::string plain;
  try {
    plain = security::OpenFromStorage(stored);
  } catch (const std::exception&) {
    return std::string(kMask);
  }
  std::vector<std::size_t> starts;
  // Collects the byte offset at which each character starts, so the cut cannot fall inside a
  // multi-byte one. For 1234567890 there are ten starts, the fourth from the end is offset 6, and
  // the result is ****7890.
  for (std::size_t i = 0; i < plain.size(); i += core::text::decode_utf8(plain, i).len) starts.push_back(i);
  // With four characters or fewer the tail would be the whole code, so 1234 shows as ****.
  if (starts.size() <= 4) return std::string(kMask);
  return std::string(kMask) + plain.substr(starts[starts.size() - 4]);
}

// Tells only that a code is stored, giving away neither its length nor its end.
std::string maskedConfirmCode(const std::string& stored) { return stored.empty() ? "" : std::string(kMask); }

// The mask passed in must be the one of the stored code. For a card code shown as ****7890, that
// same text returns the stored value without sealing it again, while 5555 is sealed as a new code.
// An empty stored code has nothing to keep, so the mask is not compared.
std::string storedCode(const std::string& typed, const std::string& stored, const std::string& mask) {
  if (typed.empty()) return "";
  if (!stored.empty() && typed == mask) return stored;
  try {
    return security::SealForStorage(typed);
  } catch (const core::Error& e) {
    // The cipher names its failures by text; the reply wants them coded.
    if (e.text() == security::ErrFieldSecretTooLong || e.text() == security::ErrFieldSecretKeyRequired) {
      throw core::Error::coded(e.text());
    }
    throw;
  }
}

// A new row has no stored code to keep, so storedCode gets an empty one and a non-empty code is
// sealed whatever it looks like.
int64_t insertAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                 const AccountBankDetailsWrite& w, int64_t userID) {
  Columns cols{{"accountBankDetailsAccountId", partyID}};
  for (auto& c : dataColumns(w, storedCode(w.CardCode, "", ""), storedCode(w.ConfirmCode, "", ""))) {
    cols.push_back(std::move(c));
  }
  return insertAuditedRow(ctx, tx, kTable, kTable, std::move(cols), userID);
}

// The stored codes should come from the same transaction as this update. The masks are worked out
// from them, and codes read earlier could differ from the row and put an outdated code back.
void updateAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id,
                              const AccountBankDetailsWrite& w, const StoredBankDetails& stored, int64_t userID) {
  Columns cols = dataColumns(w, storedCode(w.CardCode, stored.CardCode, maskedCardCode(stored.CardCode)),
                             storedCode(w.ConfirmCode, stored.ConfirmCode, maskedConfirmCode(stored.ConfirmCode)));
  // A count of 0 means that no live row has this id under this party. Throwing ends the write
  // instead of reporting a success that changed nothing.
  if (updateLiveAuditedRow(ctx, tx, kTable, kTable, std::move(cols), userID, id, "accountBankDetailsAccountId",
                           partyID) == 0) {
    org::fail(org::ErrNotFound);
  }
}

void deleteAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id, int64_t userID) {
  org::softDeleteLiveRow(ctx, tx, kTable, userID, id, "accountBankDetailsAccountId", partyID);
}

// Only asks which tables exist and creates none, so a list can be read where, say, the currency
// table was never made. Call it after the ensures, or a table they just created is left out of the
// joins.
BankDetailsJoins bankDetailsJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  return {.Branch = {db::tableExists(ctx, db, "branch")},
          .Bank = {db::tableExists(ctx, db, "bank")},
          .Currency = {db::tableExists(ctx, db, "currency")},
          .CardType = {db::tableExists(ctx, db, "bankCardType")}};
}

std::optional<ojson> loadAccountBankDetailsRow(const core::Context& ctx, db::Tx& tx, const BankDetailsJoins& j,
                                               int64_t partyID, int64_t id) {
  if (!org::fitsIntegerKey(partyID) || !org::fitsIntegerKey(id)) return std::nullopt;
  // The bind order follows the text: the party id from selectSQL comes first, then the appended
  // row id.
  auto row = tx.query_row(ctx, selectSQL(j) + " AND d.\"accountBankDetailsId\" = ?", {partyID, id});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

ojson listAccountBankDetailsRows(const core::Context& ctx, db::Tx& tx, const BankDetailsJoins& j, int64_t partyID) {
  ojson out = ojson::array();
  if (!org::fitsIntegerKey(partyID)) return out;
  auto rows = tx.query(ctx, selectSQL(j) + " ORDER BY d.\"accountBankDetailsId\"", {partyID});
  while (rows.next()) out.push_back(scanRow(rows));
  return out;
}

// Carries the same keys as scanRow, so a client can read either. Only the id, party and account
// name are real. The blanks, nulls and false flags are fillers and do not tell what the write
// stored.
ojson minimalAccountBankDetailsRow(int64_t id, int64_t partyID, const std::string& accountName) {
  return ojson{{"id", id},
               {"accountId", partyID},
               {"branchId", nullptr},
               {"branchTxt", ""},
               {"bankId", nullptr},
               {"bankTxt", ""},
               {"type", ""},
               {"accountName", accountName},
               {"accountNumber", ""},
               {"swiftCode", ""},
               {"iban", ""},
               {"routingNumber", ""},
               {"currencyId", nullptr},
               {"currencyTxt", ""},
               {"currencyValue", 0},
               {"bankCardTypeId", nullptr},
               {"bankCardTypeTxt", ""},
               {"cardCode", ""},
               {"confirmCode", ""},
               {"expiryDate", ""},
               {"isActive", false},
               {"isVerified", false},
               {"isDefault", false},
               {"notes", ""},
               {"imageId", nullptr}};
}

void ListAccountBankDetails(http::Ctx& c) {
  const int64_t partyID = ledger::partyPathID(c);
  handler::Work w(c);
  w.ensure(ledger::ensureAccountSchema);
  w.ensure(ensureAccountBankDetailsSchema);
  const BankDetailsJoins joins = bankDetailsJoinsOf(w.ctx(), w.db());
  auto items = w.read([&](db::Tx& tx) {
    // Separates an unknown party, which is an error, from a known one without details, which gets
    // an empty list.
    if (!ledger::accountRowExists(w.ctx(), tx, partyID)) org::fail(ledger::ErrAccountNotFound);
    return listAccountBankDetailsRows(w.ctx(), tx, joins, partyID);
  });
  ojson body{{"status", "ok"}, {"items", std::move(items)}};
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CreateAccountBankDetails(http::Ctx& c) {
  const int64_t partyID = ledger::partyPathID(c);
  const AccountBankDetailsWrite v = parseAccountBankDetailsWrite(handler::body<AccountBankDetailsWriteRequest>(c));
  handler::Work w(c);
  ensureWriteTables(w, v);
  const int64_t id = w.write([&](db::Tx& tx) {
    prepareAccountBankDetailsWrite(w.ctx(), tx, partyID, 0, v, imagesOf(c));
    return insertAccountBankDetails(w.ctx(), tx, partyID, v, w.user().ID);
  });
  replyItem(c, 201, reloaded(w, partyID, id, v.AccountName));
}

void UpdateAccountBankDetails(http::Ctx& c) {
  const int64_t partyID = ledger::partyPathID(c);
  const int64_t id = handler::pathID(c);
  auto req = handler::body<AccountBankDetailsWriteRequest>(c);
  handler::Work w(c);
  // Ensured ahead of ensureWriteTables because the read of the stored image below already needs
  // the table.
  w.ensure(ensureAccountBankDetailsSchema);
  std::optional<StoredBankDetails> stored;
  if (!req.ImageID) {
    // An absent image keeps the stored one, which is checked again.
    stored = w.read([&](db::Tx& tx) { return storedAccountBankDetails(w.ctx(), tx, partyID, id); });
    req.ImageID = stored->ImageID;
  }
  // Has to follow the image step, since it copies ImageID into the values to write.
  const AccountBankDetailsWrite v = parseAccountBankDetailsWrite(req);
  ensureWriteTables(w, v);
  w.write([&](db::Tx& tx) {
    prepareAccountBankDetailsWrite(w.ctx(), tx, partyID, id, v, imagesOf(c));
    // Read inside the write even if it was read above, because the codes may have changed since,
    // and the earlier read happens only when the image was left out.
    const StoredBankDetails now = storedAccountBankDetails(w.ctx(), tx, partyID, id);
    updateAccountBankDetails(w.ctx(), tx, partyID, id, v, now, w.user().ID);
  });
  replyItem(c, 200, reloaded(w, partyID, id, v.AccountName));
}

void DeleteAccountBankDetails(http::Ctx& c) {
  const int64_t partyID = ledger::partyPathID(c);
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  // The delete touches this one table, so neither the party table nor the look-up tables are
  // ensured.
  w.ensure(ensureAccountBankDetailsSchema);
  w.write([&](db::Tx& tx) { deleteAccountBankDetails(w.ctx(), tx, partyID, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::banking
