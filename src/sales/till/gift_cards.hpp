#pragma once
// Stored-value gift cards: a code with a balance and an active flag, and an
// append-only movement per change that names its sales invoice. The
// operations run in the caller's transaction; the card row is locked at its
// first read, so redemptions of one card queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

struct PosGiftCardRow {
  std::string code;
  core::Decimal balance;
  bool isActive = true;
};

// Trimmed and upper-cased.
std::string normalizePosGiftCardCode(std::string_view code);
// A code longer than the code column holds names no card.
bool storableGiftCardCode(std::string_view code);
void ensurePosGiftCardSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Once per card and invoice: a card already redeemed for the invoice is
// left as it is. "invalidBody", "giftCardNotFound", "giftCardInactive",
// "insufficientBalance".
void redeemGiftCardTx(const core::Context& ctx, db::Tx& tx, std::string_view code, core::Decimal amount,
                      int64_t salesInvoiceID, int64_t userID);
// The card this invoice issued: by code, or without one by the amount.
std::optional<PosGiftCardRow> findIssuedGiftCardForInvoiceTx(const core::Context& ctx, db::Tx& tx, std::string_view code,
                                                             core::Decimal amount, int64_t salesInvoiceID);
// Tops up the named card (active again) or creates one; a card the invoice
// already issued is returned unchanged.
PosGiftCardRow issueGiftCardTx(const core::Context& ctx, db::Tx& tx, std::string_view code, core::Decimal amount,
                               int64_t salesInvoiceID, int64_t userID);
// The write of an issue without the invoice check; a blank code takes
// generatedCode.
PosGiftCardRow writeGiftCardIssueTx(const core::Context& ctx, db::Tx& tx, std::string_view code, core::Decimal amount,
                                    int64_t salesInvoiceID, int64_t userID);
// Whether any card, deleted ones too, has the code.
bool giftCardCodeTakenTx(const core::Context& ctx, db::Tx& tx, std::string_view code);
// "GC-<unix seconds>-<user>".
std::string generatedGiftCardCode(int64_t userID);

struct IssuedGiftCard {
  std::string code;
  core::Decimal amount;
};
// The invoice's live "Issue" movements, oldest first.
std::vector<IssuedGiftCard> listInvoiceGiftCardIssuesTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID);

}  // namespace qorvan::pos
