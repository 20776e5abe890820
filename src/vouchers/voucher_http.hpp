#pragma once
// The read routes of both voucher kinds, one handler each, run with the
// kind's record: the list, the next number, the payee's open invoices, a
// payment method resolved for a pay line, and one voucher.
#include "http/request.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers {

void ListVouchers(const VoucherKind& k, http::Ctx& c);
void SuggestVoucherDocumentNo(const VoucherKind& k, http::Ctx& c);
// The payee query is checked before the database is opened.
void ListVoucherOpenInvoices(const VoucherKind& k, http::Ctx& c);
void ResolveVoucherPaymentMethod(const VoucherKind& k, http::Ctx& c);
void GetVoucher(const VoucherKind& k, http::Ctx& c);

}  // namespace qorvan::vouchers
