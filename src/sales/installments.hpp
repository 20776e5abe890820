#pragma once
// Installment plans of credit sales invoices: the table, the plan that an
// invoice write carries, the split of the credit part into parts, the open
// count, the payments a posted receipt spreads over the parts, and the reads
// of the list routes. Parts are held to cents.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "core/civil_time.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_replies.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrInstallmentPeriodRequired = "installmentPeriodRequired";
inline constexpr std::string_view ErrInstallmentFirstDueRequired = "installmentFirstDueRequired";
inline constexpr std::string_view ErrInvalidInstallmentFirstDue = "invalidInstallmentFirstDue";
inline constexpr std::string_view ErrInstallmentCountOutOfRange = "installmentCountOutOfRange";
inline constexpr std::string_view ErrInstallmentPeriodOutOfRange = "installmentPeriodOutOfRange";
inline constexpr std::string_view ErrInstallmentRequiresCredit = "installmentRequiresCredit";

void ensureSalesInstallmentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The table, the indexes of the lists' orders and the counts of changes
// that guard a kept list reply. DDL, once per database.
void ensureSalesInstallmentListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct SalesInstallmentPlan {
  core::CivilTime firstDue;  // local midnight
  int count = 0;
  int periodDays = 0;
};

// No plan for a count at or below 0; otherwise the checks in their order
// (period, first due, its date, count, period), each a coded error.
std::optional<SalesInstallmentPlan> parseSalesInstallmentPlan(std::string_view firstDue, int64_t count,
                                                              int64_t periodDays);
// The plan of an invoice write: none leaves the parts as they are; a plan
// needs a credit part and replaces every live part of the invoice.
void syncSalesInstallmentsFromWrite(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                    std::string_view firstDue, int64_t count, int64_t periodDays,
                                    core::Decimal creditTotal);
// The parts of the credit total, due every periodDays from firstDue. A plan
// whose last part would be 0 or less is refused "installmentCountOutOfRange".
void insertSalesInstallmentsTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                               core::Decimal creditTotal, const core::CivilTime& firstDue, int count, int periodDays);
void softDeleteSalesInstallmentsTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID);
// Live parts whose stored status (NULL as "Open") is "Open" or "Overdue".
int64_t countOpenSalesInstallments(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
int64_t countOpenSalesInstallments(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID);
// Pays the earliest open parts with amount, in the caller's transaction;
// what is left after the last part is dropped.
void applySalesInstallmentPayment(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                  core::Decimal amount);

// Takes back amount that a posted receipt paid on the invoice, latest due
// first (the reverse of the payment's order): each part paid above 0 gives
// back what it holds, to cents; a part left reaching its amount stays "Paid"
// at its amount, else "Open". The user is written as given and the time is
// the clock's. What is left after the last part is dropped.
void reverseSalesInstallmentPayment(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID, int64_t userID,
                                    core::Decimal amount);

struct SalesInstallmentFilter {
  int64_t salesInvoiceId = 0;  // 0: parts of posted invoices only
  int64_t customerId = 0;
  std::string status;  // "" or "all": every derived status
};
// The salesInstallmentDTO rows of the list routes.
std::vector<nlohmann::ordered_json> listSalesInstallments(const core::Context& ctx, db::Tx& tx,
                                                          const SalesInstallmentFilter& f);
// The reply of the list routes as text: status, items and totalCount.
std::string salesInstallmentsReplyText(const core::Context& ctx, db::Tx& tx, const SalesInstallmentFilter& f);
std::string salesInstallmentsReplyText(const core::Context& ctx, db::Tx& tx, const SalesInstallmentFilter& f,
                                       const core::Time& now);
// The same reply, in a snapshot tx. A list of every invoice is kept per
// database (its identity, empty for none) while the counts of changes of
// the parts, invoices and parties read in the snapshot stay those it was
// built under, on the same local day of now. due: a count wants settling
// (settleSalesInstallmentChangeCountsLater).
std::shared_ptr<const std::string> keptSalesInstallmentsReply(const core::Context& ctx, db::Tx& tx,
                                                              handler::KeptReplies& replies, const std::string& database,
                                                              const SalesInstallmentFilter& f, const core::Time& now,
                                                              bool* due);
void settleSalesInstallmentChangeCountsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                             const std::shared_ptr<db::Database>& db);
// The same settle now, as a server's start reads ahead: changes written
// while no list read the counts (rows imported with the server stopped)
// are folded before the first lists would sum them one by one.
void settleSalesInstallmentChangeCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// At most 50 unpaid parts of posted invoices due today or earlier.
std::vector<nlohmann::ordered_json> listDueSalesInstallments(const core::Context& ctx, db::Tx& tx);

}  // namespace qorvan::sales
