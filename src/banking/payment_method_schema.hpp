#pragma once
// The payment-method table made ready on a database: created when missing,
// amounts and rates repaired, the eleven standard tenders kept present by
// name, cash and bank-channel methods linked to the company's first cash box
// or bank account with its ledger card, and the card methods pointed at the
// Visa and مدى card types. Runs in full when a row it reads has changed
// since the last full run began (triggers count the changes); a steady
// database's run writes nothing. Calls arriving during a run on the same
// database wait for the next run, begun after they arrived, and share it. The seeding, backfill and linking of one database run
// one at a time in this process (taken before the card-type seed's lock).
// Failures are thrown as the database's error.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::banking {

struct StandardTender {
  std::string_view Type, Txt;
};
extern const std::array<StandardTender, 11> kStandardTenders;

// Also ensures the bank-account table the backfill reads.
void ensurePaymentMethodSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The counts of changes the step reads, where its three tables stand: at
// start, before any request holds a transaction. DDL.
void ensurePaymentMethodChangeCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The standard tenders no live row names (trimmed, exactly), then the card
// types, the backfill and the card links.
void seedPosPaymentMethodTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void backfillIncompletePaymentMethodChannels(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void linkVisaPaymentMethodDefaults(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The first live cash box (form type containing "صندوق") or bank account
// ("حساب بنكي") by id and its ledger card (0 when null); 0, 0 for none.
std::pair<int64_t, int64_t> pickDefaultBankAccountPair(const core::Context& ctx,
                                                       const std::shared_ptr<db::Database>& db, bool cashBox);
// The first live card type named "visa" (trimmed, any case), else the first
// live one; 0 for none.
int64_t pickDefaultBankCardTypeID(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
int64_t pickNamedBankCardTypeID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view name);
// The first live account card whose name contains the hint, any case; 0.
int64_t pickAccountCardIDByHint(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view hint);

}  // namespace qorvan::banking
