#pragma once
// Voucher numbers and writes: the header on create and update, the pay and
// allocation lines, the soft delete of a draft. Each runs in the caller's
// transaction and neither commits nor rolls back; nothing here validates
// (the values come normalised, voucher_norm.hpp).
//
// Create: normalise; begin; insertVoucher; both line savers with isCreate
// true; commit. Update: normalise; begin; lock the draft row;
// updateVoucherHeader; both savers with isCreate false; commit.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "vouchers/voucher_kind.hpp"
#include "vouchers/voucher_norm.hpp"

namespace qorvan::vouchers {

// The greatest number in use: the trimmed numbers of every row (soft-deleted
// ones and every status included) that are the prefix exactly and 1 to 18
// digits; 0 when none counts.
int64_t voucherMaxDocNumber(const core::Context& ctx, const db::Querier& q, const VoucherKind& k);
// "RV-00001": the number a blank-numbered insert would draw now. Reserves
// nothing.
std::string suggestVoucherDocumentNo(const core::Context& ctx, const db::Querier& q, const VoucherKind& k);

// The header of a new draft: (id, number). A blank number is drawn, and a
// clash with a concurrent creator steps on to the next; a typed number is
// stored as typed and its unique violation passed up.
std::pair<int64_t, std::string> insertVoucher(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                              int64_t userID, const VoucherNorm& n);
// The header of a live draft; 409 "concurrentModification" when no live
// draft has the id. A blank number keeps the stored one.
void updateVoucherHeader(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id, int64_t userID,
                         const VoucherNorm& n);
// With isCreate every line is inserted, ids ignored. Otherwise a line with
// an id rewrites that line of the voucher ("invalidPayLine" /
// "invalidAllocLine" when the voucher has none of that id), a line without
// one is added, and the voucher's other live lines are soft-deleted.
void saveVoucherPayLines(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t voucherID,
                         const std::vector<VoucherPayLineComputed>& lines, int64_t userID, bool isCreate);
void saveVoucherAllocLines(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t voucherID,
                           const std::vector<VoucherAllocLineComputed>& lines, int64_t userID, bool isCreate);
// Soft-deletes a live draft and its live lines; "documentLocked", with
// nothing changed, for any other voucher.
void softDeleteDraftVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id, int64_t userID);

// The named operations of each kind.
inline int64_t receiptVoucherMaxDocNumber(const core::Context& ctx, const db::Querier& q) {
  return voucherMaxDocNumber(ctx, q, kReceiptVoucher);
}
inline int64_t paymentVoucherMaxDocNumber(const core::Context& ctx, const db::Querier& q) {
  return voucherMaxDocNumber(ctx, q, kPaymentVoucher);
}
inline std::string suggestReceiptVoucherDocumentNo(const core::Context& ctx, const db::Querier& q) {
  return suggestVoucherDocumentNo(ctx, q, kReceiptVoucher);
}
inline std::string suggestPaymentVoucherDocumentNo(const core::Context& ctx, const db::Querier& q) {
  return suggestVoucherDocumentNo(ctx, q, kPaymentVoucher);
}
inline std::pair<int64_t, std::string> insertReceiptVoucher(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                            const VoucherNorm& n) {
  return insertVoucher(ctx, tx, kReceiptVoucher, userID, n);
}
inline std::pair<int64_t, std::string> insertPaymentVoucher(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                            const VoucherNorm& n) {
  return insertVoucher(ctx, tx, kPaymentVoucher, userID, n);
}
inline void updateReceiptVoucherHeader(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                       const VoucherNorm& n) {
  updateVoucherHeader(ctx, tx, kReceiptVoucher, id, userID, n);
}
inline void updatePaymentVoucherHeader(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                       const VoucherNorm& n) {
  updateVoucherHeader(ctx, tx, kPaymentVoucher, id, userID, n);
}
inline void saveReceiptVoucherPayLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const std::vector<VoucherPayLineComputed>& lines, int64_t userID, bool isCreate) {
  saveVoucherPayLines(ctx, tx, kReceiptVoucher, id, lines, userID, isCreate);
}
inline void savePaymentVoucherPayLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const std::vector<VoucherPayLineComputed>& lines, int64_t userID, bool isCreate) {
  saveVoucherPayLines(ctx, tx, kPaymentVoucher, id, lines, userID, isCreate);
}
inline void saveReceiptVoucherAllocLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                                         const std::vector<VoucherAllocLineComputed>& lines, int64_t userID,
                                         bool isCreate) {
  saveVoucherAllocLines(ctx, tx, kReceiptVoucher, id, lines, userID, isCreate);
}
inline void savePaymentVoucherAllocLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                                         const std::vector<VoucherAllocLineComputed>& lines, int64_t userID,
                                         bool isCreate) {
  saveVoucherAllocLines(ctx, tx, kPaymentVoucher, id, lines, userID, isCreate);
}
inline void softDeleteDraftPaymentVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  softDeleteDraftVoucherTx(ctx, tx, kPaymentVoucher, id, userID);
}

}  // namespace qorvan::vouchers
