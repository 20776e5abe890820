/*
 * Makes sure a seeded party exists and returns its account id. A lookup by type and code decides
 * the path: a match is only patched with the given options, otherwise the party row, its card and
 * the link between them are written in that order. Running the seed again with the same type and
 * code therefore finds the earlier row instead of adding a second one, as long as that row is
 * live.
 */
#include "ledger/seed_party_accounts.hpp"

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/party_cards.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger {

int64_t insertSeedPartyAccount(const core::Context& ctx, db::Tx& tx, int partyType, std::string_view code,
                               std::string_view name, int64_t branchID, const seedPartyAccountOpts& opts) {
  // Lowercased and trimmed here because the query does the same to the stored code: " e-001 "
  // finds "E-001".
  const std::string key = core::text::to_lower(trimmed(code));
  // A NULL deleted flag counts as live. If several live rows share the code, the lowest id wins.
  auto found = tx.query_row(ctx,
                            "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = ? "
                            "AND LOWER(TRIM(COALESCE(\"accountCode\", ''))) = ? "
                            "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"accountId\"",
                            {static_cast<int64_t>(partyType), key});
  if (found) {
    const int64_t id = found->get_int64(0);
    // The name and branch of a party that already exists are not touched; they serve only a new
    // one.
    patchSeedPartyAccountExisting(ctx, tx, id, opts);
    return id;
  }
  const auto& parents = defaultPartyParentCardCode();
  auto parent = parents.find(partyType);
  // Checked before any write, so a type without a default parent leaves no party row behind.
  if (parent == parents.end()) throw core::Error::coded(std::string(ErrInvalidType));
  const int64_t parentID = accountCardIDByCode(ctx, tx, parent->second);

  AccountWriteRequest req;
  req.Texts["code"] = std::string(trimmed(code));
  req.Texts["txt"] = std::string(trimmed(name));
  req.Bools["isActive"] = true;
  req.Texts["gender"] = std::string(trimmed(opts.Gender));
  req.Texts["typeName"] = std::to_string(partyType);
  req.Bools["createSubAccountCard"] = true;
  // Ids of zero or below are left out of the request, which reads the same as not sent.
  if (branchID > 0) req.Ints["branchId"] = branchID;
  if (opts.DepartmentID > 0) req.Ints["departmentId"] = opts.DepartmentID;
  if (opts.EmployerID > 0) req.Ints["employerId"] = opts.EmployerID;
  if (opts.ShowInReception) req.Bools["showInReception"] = true;
  req.Texts["birthDate"] = std::string(trimmed(opts.BirthDate));
  // The party goes in first because the card is created for its id; the card's own id is known
  // only afterwards, so the link is set by the update below.
  const int64_t id = insertAccountReturningID(ctx, tx, accountWriteFields(req, partyType), 1);
  const ManagedCard card = insertManagedPartyAccountCard(ctx, tx, id, name, parentID, parent->second, 1);
  tx.exec(ctx,
          "UPDATE \"account\" SET \"accountAccountCardId\" = ?, \"accountCreateSubAccountCard\" = TRUE "
          "WHERE \"accountId\" = ?",
          {card.ID, id});
  return id;
}

// Turns each option that was not given into a NULL parameter, so one fixed statement serves any
// mix of options.
void patchSeedPartyAccountExisting(const core::Context& ctx, const db::Querier& e, int64_t partyID,
                                   const seedPartyAccountOpts& opts) {
  const std::string gender(trimmed(opts.Gender));
  const std::string birth(trimmed(opts.BirthDate));
  if (partyID <= 0 || (opts.DepartmentID <= 0 && !opts.ShowInReception && gender.empty() && birth.empty() &&
                       opts.EmployerID <= 0)) {
    return;
  }
  // Stays NULL when the date is blank or cannot be parsed, which keeps the stored birth date.
  db::Value birthDate;
  if (!birth.empty()) {
    if (auto t = core::parseAccountDate(birth)) birthDate = db::Value(core::LocalCivil(*t));
  }
  // COALESCE keeps the old value where the parameter is NULL: with only department 7 given, the
  // department changes and the other four columns keep theirs.
  e.exec(ctx,
         "UPDATE \"account\" SET "
         "\"accountDepartmentId\" = COALESCE(CAST(? AS INTEGER), \"accountDepartmentId\"), "
         "\"accountShowInReception\" = CASE WHEN CAST(? AS BOOLEAN) THEN TRUE ELSE \"accountShowInReception\" END, "
         "\"accountGender\" = COALESCE(CAST(? AS VARCHAR(222)), \"accountGender\"), "
         "\"accountBirthDate\" = COALESCE(CAST(? AS TIMESTAMP), \"accountBirthDate\"), "
         "\"accountEmployerId\" = COALESCE(CAST(? AS INTEGER), \"accountEmployerId\") "
         "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
         {opts.DepartmentID > 0 ? db::Value(opts.DepartmentID) : db::Value(), opts.ShowInReception,
          gender.empty() ? db::Value() : db::Value(gender), birthDate,
          opts.EmployerID > 0 ? db::Value(opts.EmployerID) : db::Value(), partyID});
}

}  // namespace qorvan::ledger
