#pragma once
// The three tables of each voucher kind, made on demand, and the voucher as
// it is read and returned: the header read the load and the list share, and
// the load of one voucher whole with its live lines and the payee's balance.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers {

using Json = nlohmann::ordered_json;

// The invoice schema the kind allocates to (its error stops this one), the
// journal, the masters a voucher names (their failures passed over), then
// the header, pay-line and allocation tables and the number's unique index
// (best effort). A database that has it all is not touched again.
void ensureVoucherSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const VoucherKind& k);
void ensureReceiptVoucherSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePaymentVoucherSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The list's sort indexes each way and its kept count by branch and
// status, after the schema. DDL, once per database.
void ensureVoucherListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const VoucherKind& k);
void ensurePaymentVoucherListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureReceiptVoucherListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live vouchers of a kind, by branch and status.
const handler::KeptCount& voucherKeptCount(const VoucherKind& k);
// The changes that move the rows of the list's pages (their page marks):
// of the columns it sorts and filters by, but the lines'.
const handler::KeptCount& voucherOrderChanges(const VoucherKind& k);
// The list search's texts (number, external reference, payee's name), kept
// by triggers; made and filled once per database after the schema.
const db::TextSearchIndex& voucherSearchIndex(const VoucherKind& k);
// The exact counts of searches most vouchers match, kept by touch triggers.
const handler::KeptSearchCount& voucherSearchKeptCount(const VoucherKind& k);
void ensureVoucherSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const VoucherKind& k);
void ensurePaymentVoucherSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureReceiptVoucherSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// "SELECT <header columns> FROM <header table> pv <the five name joins>":
// the caller adds its WHERE, order and paging.
std::string voucherHeaderSelect(const VoucherKind& k);
// The voucher row of one header read row: empty line lists, balance 0.
Json scanVoucherHeader(const VoucherKind& k, const db::Row& r);
Json scanReceiptVoucherHeader(const db::Row& r);
Json scanPaymentVoucherHeader(const db::Row& r);

// The live voucher with its balance and live lines, each read a statement
// of its own outside any transaction. A missing or soft-deleted voucher
// throws the no-rows error (handler::ErrNoRows).
// The payee's card is added to balancesDue when its balance snapshot wants
// a refresh.
Json loadVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const VoucherKind& k, int64_t id,
                 std::vector<int64_t>* balancesDue = nullptr);
// The same inside the caller's transaction, without the payee's balance.
Json loadVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id);
Json loadReceiptVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
Json loadPaymentVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);

}  // namespace qorvan::vouchers
