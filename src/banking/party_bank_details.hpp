#pragma once
// A party's bank accounts and payment cards. The rows belong to the party
// master, but their checks name banks and card types, so they live here, on
// top of the ledger; their routes stand among the party's rows.
//
// Card and confirmation codes are stored sealed ("sec1:") and shown masked:
// "****" and the card code's last four characters, "****" for a stored
// confirmation code. A write that sends back the mask a row shows keeps the
// stored code, an empty value clears it, anything else is sealed anew.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "banking/records.hpp"
#include "core/dbtime.hpp"
#include "http/request.hpp"

namespace qorvan::banking {

void ensureAccountBankDetailsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct AccountBankDetailsWriteRequest {
  std::optional<int64_t> BranchID, BankID, CurrencyID, BankCardTypeID, ImageID;
  std::string Type, AccountName, AccountNumber, SwiftCode, Iban, RoutingNumber, CardCode, ConfirmCode, ExpiryDate, Notes;
  std::optional<bool> IsActive, IsVerified, IsDefault;
  static std::optional<AccountBankDetailsWriteRequest> fromJSON(const nlohmann::json& body);
};

// The column values; the codes are still as typed (trimmed and cut).
struct AccountBankDetailsWrite {
  std::optional<int64_t> BranchID, BankID, CurrencyID, BankCardTypeID, ImageID;
  std::string Type, AccountName, AccountNumber, SwiftCode, Iban, RoutingNumber, CardCode, ConfirmCode, Notes;
  std::optional<core::Time> ExpiryDate;
  bool IsActive = true, IsVerified = false, IsDefault = false;
};

// Throws "nameRequired", "invalidDate" or "invalidImage".
AccountBankDetailsWrite parseAccountBankDetailsWrite(const AccountBankDetailsWriteRequest& req);

// Whether an image id names a live image of the session's files database.
using ImageCheck = std::function<bool(int64_t)>;

// The checks of a write in order: the live party ("accountNotFound"), on
// update the party's live row ("notFound"), branch, bank, currency, card
// type and image, each with its "invalid…" code. The caller ensured the
// tables of the ids it names.
void prepareAccountBankDetailsWrite(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id,
                                    const AccountBankDetailsWrite& w, const ImageCheck& imageLive);

// What a row stores of its image and codes; "notFound" for no live row of
// the party.
struct StoredBankDetails {
  std::optional<int64_t> ImageID;
  std::string CardCode, ConfirmCode;
};
StoredBankDetails storedAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id);

// The masks a reply shows of stored codes.
std::string maskedCardCode(const std::string& stored);
std::string maskedConfirmCode(const std::string& stored);
// The text to store for a code a write sends.
std::string storedCode(const std::string& typed, const std::string& stored, const std::string& mask);

int64_t insertAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                 const AccountBankDetailsWrite& w, int64_t userID);
// "notFound" when no live row of the party changed.
void updateAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id,
                              const AccountBankDetailsWrite& w, const StoredBankDetails& stored, int64_t userID);
void deleteAccountBankDetails(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t id, int64_t userID);

// The joined tables that exist.
struct BankDetailsJoins {
  Join Branch, Bank, Currency, CardType;
};
BankDetailsJoins bankDetailsJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

std::optional<ojson> loadAccountBankDetailsRow(const core::Context& ctx, db::Tx& tx, const BankDetailsJoins& j,
                                               int64_t partyID, int64_t id);
ojson listAccountBankDetailsRows(const core::Context& ctx, db::Tx& tx, const BankDetailsJoins& j, int64_t partyID);
// The row a write answers when its reload failed.
ojson minimalAccountBankDetailsRow(int64_t id, int64_t partyID, const std::string& accountName);

void ListAccountBankDetails(http::Ctx& c);
void CreateAccountBankDetails(http::Ctx& c);
void UpdateAccountBankDetails(http::Ctx& c);
void DeleteAccountBankDetails(http::Ctx& c);

}  // namespace qorvan::banking
