#pragma once
// Branches: the company's sites, a tree in table "branch" with names, a
// manager, ledger links, stock, currency and tax defaults, registration
// data, e-invoice settings with sealed credentials, an address and print
// material. A write goes: BranchWriteRequest::fromJSON; on the handle
// ensureBranchSchema (and the country table when one is named); then, in one
// transaction, normalizeBranchWrite, the secrets sealed against the stored
// ones, and the one INSERT or UPDATE.
//
// The tables the rows show names from (parties, cards, cost centres,
// warehouses, currencies, taxes, countries) belong to other features: a
// table that does not exist is left out of the select (its names empty), and
// a write naming a row of it is refused with the check's own code; nothing
// here creates them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidTax = "invalidTax";
inline constexpr std::string_view ErrInvalidCurrency = "invalidCurrency";

// The body of create and update as sent.
struct BranchWriteRequest {
  std::string Code, Txt, Txt2, ActivityType, TimeZone, CommercialRegister, VatNumber, VatRegistrationNum, TaxSystem,
      InvoiceSystem, TaxNumber, SpecialID, DeviceID, SerialNumber, ClientID, ClientSecret, EtaPfxPassword,
      EncryptionFile, SecurityCertificate, LicenseExpiryDate, CertExpiryDate, ActivityCode, TaxGroupCode,
      EInvoiceProvider, EInvoiceEnvironment, FullAddress, Phone1, Phone2, Email, PostalCode, Latitude, Longitude,
      Notes1, Notes2, CompanyInfoAr, CompanyInfoEn, PrintNotesAr, PrintNotesEn;
  std::optional<bool> IsActive, IsIntegrated;
  std::optional<int64_t> ParentID, ManagerID, AccountID, CostCenterID, DefaultWarehouseID, DefaultCurrencyID, TaxID,
      CountryID, LogoID, PrintHeaderImageID, PrintFooterImageID;
  std::optional<core::Decimal> MaxDiscount, DailyLimit;

  static std::optional<BranchWriteRequest> fromJSON(const nlohmann::json& body);
};

// The values stored by a write (a full replacement on update). The two
// secrets are still as sent: the write seals them against the stored ones.
struct BranchWriteNorm {
  BranchWriteRequest Texts;  // every text trimmed, provider and environment normalised
  bool IsActive = true, IsIntegrated = false;
  core::Decimal MaxDiscount, DailyLimit;
  std::optional<int64_t> ParentID, ManagerID, AccountID, CostCenterID, DefaultWarehouseID, DefaultCurrencyID, TaxID,
      CountryID, LogoID, PrintHeaderImageID, PrintFooterImageID;
  std::optional<core::Time> LicenseExpiryDate, CertExpiryDate;
};

const handler::PrefixedCodeSpec& branchCodeSpec();

// Creates the table when it is missing and adds the later columns to an
// older one; once it succeeded for a database, a call costs one identity
// query.
void ensureBranchSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The changes that may move a search's rows sorted by the parent's name.
const handler::KeptCount& branchSearchOrderChanges();
// The list's kept counts and sort indexes: where the list is read and at
// start, not in every step that makes the table (a kept count waits for
// older writers). DDL; the table must exist.
void ensureBranchListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The longest seller name or VAT number, in bytes, a ZATCA QR value holds.
inline constexpr size_t kZatcaQrValueMaxBytes = 255;
// Trimmed, upper-cased: "ETA" or "ZATCA", anything else "None".
std::string normalizeBranchEInvoiceProvider(std::string_view raw);
// Trimmed, lower-cased: "production", anything else "sandbox".
std::string normalizeBranchEInvoiceEnvironment(std::string_view raw);

// Nothing for no id or one not above 0, without a query; the id of a live
// currency of type 0 (NULL read as 0) / a live tax; otherwise
// "invalidCurrency" / "invalidTax", also while the table does not exist.
std::optional<int64_t> validateBranchCurrency(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateBranchTax(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// The text to store for a secret (the client secret or the certificate
// password): a new value, trimmed, sealed ("sec1:..."); blank, "********"
// or "••••••••" keep the stored text, sealed now when it is still in clear
// and the field key is there. A sealing failure is refused with 400 and its
// code ("fieldSecretTooLong"). The plain text never reaches an error.
std::string sealBranchClientSecret(std::string_view input, std::string_view stored);

// The stored values an update's checks compare against.
struct BranchStored {
  std::string ClientSecret, EtaPfxPassword, EncryptionFile, SecurityCertificate;
};
// The stored secrets and certificate paths of the live branch; nothing when
// there is none.
std::optional<BranchStored> loadBranchStored(const core::Context& ctx, db::Tx& tx, int64_t id);

// The checks in order: "nameRequired", "nameExists", "codeExists",
// "invalidParent", "invalidKeeper", "invalidAccountCard",
// "invalidCostCenter", "invalidWarehouse", "invalidCurrency", "invalidTax",
// "invalidCountry", "invalidDate" (licence, then certificate), then
// "invalidCertificatePath" for a certificate path outside the signing
// folder unless it equals the stored one. excludeID 0 on create.
BranchWriteNorm normalizeBranchWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeID,
                                     const BranchWriteRequest& req, const BranchStored& stored);

// Which of the tables the rows show names from exist; read on the handle
// (through the schema cache) before the transaction.
struct BranchJoins {
  bool Account = false, AccountCard = false, CostCenter = false, Warehouse = false, Currency = false, Tax = false,
       Country = false;
};
BranchJoins branchJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live branch by id as replies show it; nothing when there is none.
std::optional<nlohmann::ordered_json> loadBranchRow(const core::Context& ctx, db::Tx& tx, const BranchJoins& joins,
                                                    int64_t id);

struct BranchListPage {
  nlohmann::ordered_json Items = nlohmann::ordered_json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;                    // settleTreeListLater
  std::optional<std::string> SearchToKeep;  // settleTreeSearchLater
  bool SearchCountDue = false;
  bool SearchIndexDue = false;
  bool OrderChangesDue = false;  // settleKeptCountLater(branchSearchOrderChanges())
};
// parentFilter as the query's parentId ("", "root", "0": the roots; an id:
// its children; else 400 "invalidParent"); search in code and names; sortBy
// "txt", "code", "parent", else "id".
BranchListPage listBranches(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                            const BranchJoins& joins, const http::ListQuery& query,
                            const std::optional<std::string>& parentFilter);

// The row as stored. The secrets are sealed here (against nothing on
// create, the stored ones on update).
nlohmann::ordered_json createBranch(const core::Context& ctx, db::Tx& tx, const BranchJoins& joins, int64_t userID,
                                    const BranchWriteNorm& w);
// "notFound" for no live branch with the id.
nlohmann::ordered_json updateBranch(const core::Context& ctx, db::Tx& tx, const BranchJoins& joins, int64_t userID,
                                    int64_t id, const BranchWriteNorm& w, const BranchStored& stored);
// "hasChildren" (409) while a live child exists; "notFound".
void deleteBranch(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& branchNameRule();

const handler::LiveUnique& branchCodeRule();

}  // namespace qorvan::org
