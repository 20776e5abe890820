#pragma once
// The read routes of both voucher kinds, one handler each, run with the
// kind's record: the list, the next number, the payee's open invoices, a
// payment method resolved for a pay line, and one voucher.
#include <nlohmann/json.hpp>

#include "http/request.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::vouchers {

// loadVoucher for a reply; a payee card whose balance snapshot wants a
// refresh gets one queued on the application's task pool.
nlohmann::ordered_json loadVoucherReply(const handler::Work& w, const VoucherKind& k, int64_t id);

void ListVouchers(const VoucherKind& k, http::Ctx& c);
void SuggestVoucherDocumentNo(const VoucherKind& k, http::Ctx& c);
// The payee query is checked before the database is opened.
void ListVoucherOpenInvoices(const VoucherKind& k, http::Ctx& c);
void ResolveVoucherPaymentMethod(const VoucherKind& k, http::Ctx& c);
void GetVoucher(const VoucherKind& k, http::Ctx& c);

// The write routes: create and update a draft with its lines, soft-delete
// or cancel a draft, and post it.
void CreateVoucher(const VoucherKind& k, http::Ctx& c);
void UpdateVoucher(const VoucherKind& k, http::Ctx& c);
void DeleteVoucher(const VoucherKind& k, http::Ctx& c);
void PostVoucher(const VoucherKind& k, http::Ctx& c);
void CancelVoucher(const VoucherKind& k, http::Ctx& c);

}  // namespace qorvan::vouchers
