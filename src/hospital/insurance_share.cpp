/*
 * Records the insurer's share of a visit episode, spreads it over the episode's charges as
 * negative lines, and bills it to the contract entity as a credit invoice. Saving a share retires
 * the previous one and rebuilds the adjustment lines in a single transaction, writing the amount
 * really applied back to the share's row. Invoicing is a separate, later request that starts from
 * that stored amount, so a share must be saved first. The invoice helper reports its failures as
 * text in its result, which the route turns into a refusal.
 */
#include "hospital/insurance_share.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/credit_invoice.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "handler/codes.hpp"
#include "hospital/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;
using nlohmann::json;

// Refuses a missing, non-numeric or non-positive id. An id too large for an INTEGER column still
// passes, hence the separate fitsIntegerColumn checks further down.
int64_t pathID(const http::Ctx& c) {
  const std::optional<int64_t> id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  return *id;
}

// An approved charge that carries part of the share; its amount is its weight in the split.
struct BaseLine {
  int64_t id = 0;
  Decimal amount;
};

}  // namespace

// Works inside the caller's transaction and can be repeated for an episode, since it cancels the
// earlier adjustment lines before writing new ones. A percent above 0 takes precedence over the
// amount.
void applyVisitInsuranceShareCharges(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t shareID,
                                     int64_t userID, const core::CivilTime& at, Decimal percent, Decimal amount) {
  if (episodeID < 1) return;
  // Comes before the early returns below, so that an episode with nothing left to share still
  // loses its old adjustments.
  tx.exec(ctx,
          "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Cancelled', \"visitChargeLineUserId\" = ?, "
          "\"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" = "
          "'InsuranceShare' AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
          {userID, at, episodeID});
  std::vector<BaseLine> base;
  Decimal b;
  {
    // Deposits and insurance adjustments stay out of the base, so the percent applies to the
    // charges themselves and a repeated save does not compute on its own earlier lines.
    db::Rows r =
        tx.query(ctx,
                 "SELECT \"visitChargeLineId\", COALESCE(\"visitChargeLineAmount\", 0) FROM \"visitChargeLine\" "
                 "WHERE \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND UPPER(TRIM(COALESCE(\"visitChargeLineStatus\", ''))) = 'APPROVED' AND "
                 "COALESCE(\"visitChargeLineSourceKind\", '') NOT IN ('InsuranceShare', 'Deposit') AND "
                 "COALESCE(\"visitChargeLineLineKind\", '') <> 'InsuranceAdjustment' AND "
                 "\"visitChargeLineAmount\" > 0 ORDER BY \"visitChargeLineId\"",
                 {episodeID});
    while (r.next()) {
      try {
        BaseLine l{r.get_int64(0), r.get_decimal(1)};
        if (l.id < 1 || !(l.amount > Decimal())) continue;
        b = b + l.amount;
        base.push_back(l);
      } catch (const std::exception&) {
        // A line that cannot be read is left out of the base; an ended context stops the whole
        // save instead.
        if (!ctx.err().empty()) throw;
      }
    }
  }
  if (base.empty() || !(b > Decimal())) return;
  // 20 percent of a base of 350.00 gives 70.00; with no percent the given amount is taken as it
  // is.
  Decimal x = percent > Decimal() ? reception::roundCents(percent * b / Decimal::from_int(100)) : amount;
  if (!(x > Decimal())) return;
  // The share cannot exceed the charges: an amount of 500 on a base of 350 becomes 350.
  if (x > b) x = b;
  // Replaces the requested amount with the one applied, because IssueContractEntityInvoice bills
  // what this row holds.
  tx.exec(ctx,
          "UPDATE \"visitInsuranceShare\" SET \"visitInsuranceShareAmount\" = ? WHERE \"visitInsuranceShareId\" = ?",
          {x, shareID});
  // Each line's part of the share, the last taking what the others left.
  Decimal t;
  // A share of 10.00 over three lines of 10.00 gives 3.33, 3.33 and, for the last, 10.00 - 6.66 =
  // 3.34. Rounding all three alike would lose a cent.
  for (size_t i = 0; i < base.size(); ++i) {
    const Decimal portion =
        i + 1 == base.size() ? reception::roundCents(x - t) : reception::roundCents(base[i].amount * x / b);
    // A part that rounds to 0 gets no line and leaves t unchanged, so the last line takes it over.
    if (!(portion > Decimal())) continue;
    t = reception::roundCents(t + portion);
    // Stored as an approved negative amount, so that it offsets its charge when the episode's
    // lines are summed; the reference id names the charge it reduces.
    tx.exec(ctx,
            "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
            "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
            "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
            "\"visitChargeLineNotes\", \"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", "
            "\"visitChargeLineDateTime\") VALUES (?, 'InsuranceShare', ?, 'InsuranceAdjustment', ?, 1, ?, ?, "
            "'Approved', ?, FALSE, ?, ?)",
            {episodeID, shareID, base[i].id, -portion, -portion,
             core::text::trimToVarchar222("Insurance share on charge #" + std::to_string(base[i].id)), userID, at});
  }
}

// Failures come back in the result's error field rather than as exceptions, except when the
// context has ended. The checks throw inside the try for that reason, so they take the same way
// out as a failed posting.
ContractInvoice issueVisitEpisodeInvoiceForCustomer(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    int64_t sessionBranchID, int64_t userID, int64_t episodeID,
                                                    int64_t customerID, std::string_view salesChannel, Decimal amount) {
  ContractInvoice out;
  int64_t draft = 0;
  try {
    if (customerID < 1 || !(amount > Decimal())) throw core::Error::coded(codes::kInvalidBody);
    int64_t branch = sessionBranchID;
    // The session's branch wins; the episode's own is looked up only without one. A lookup that
    // fails or finds nothing leaves the branch below 1 and ends in the error after it.
    if (branch < 1 && handler::fitsIntegerColumn(episodeID)) {
      try {
        const auto r = db->query_row(ctx,
                                     "SELECT COALESCE(\"visitEpisodeBranchId\", 0) FROM \"visitEpisode\" WHERE "
                                     "\"visitEpisodeId\" = ? AND \"visitEpisodeIsDeleted\" IS DISTINCT FROM TRUE",
                                     {episodeID});
        if (r) branch = r->get_int64(0);
      } catch (const std::exception&) {
        if (!ctx.err().empty()) throw;
      }
    }
    if (branch < 1) throw core::Error::coded(codes::kBranchRequired);
    sales::ensureSalesInvoicePostSchemas(ctx, db);
    const CreditMoney money = pickCreditInvoiceMoney(ctx, db, {.branchID = branch});
    out.salesInvoiceID = postCreditInvoice(
        ctx, db,
        {.customerID = customerID,
         .branchID = branch,
         .userID = userID,
         .salesChannel = std::string(salesChannel),
         .notes = core::text::trimToVarchar222("Contract share visit episode #" + std::to_string(episodeID)),
         .lineTxt = core::text::trimToVarchar222("Insurance share episode #" + std::to_string(episodeID)),
         .lineNotes = "InsuranceShare",
         .amount = amount},
        money, draft);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // Hands back the draft variable beside the message; it is still 0 when the failure came before
    // postCreditInvoice.
    out.salesInvoiceID = draft;
    out.error = sales::salesInvoiceWriteClientMessage(&e);
  }
  return out;
}

void UpsertVisitInsuranceShare(http::Ctx& c) {
  const int64_t episode = pathID(c);
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  std::optional<int64_t> entity;
  std::optional<Decimal> percent, amount;
  std::string notes;
  // The order of the tests matters: the body may be dereferenced only once it is known to have
  // parsed and to be an object. One rejected field refuses the whole request before the database
  // is opened.
  if (!j || !j->is_object() || !handler::readInteger(*j, "contractEntityId", entity) ||
      !handler::readDecimal(*j, "percent", percent) || !handler::readDecimal(*j, "amount", amount) ||
      !handler::readText(*j, "notes", notes))
    throw core::Error::refusal(codes::kInvalidBody);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  const Decimal p = percent.value_or(Decimal()), a = amount.value_or(Decimal());
  // A missing, non-positive or oversized entity id is stored as NULL. Such a share still reduces
  // the charges, but invoicing it is refused.
  const db::Value contract =
      entity.value_or(0) > 0 && handler::fitsIntegerColumn(*entity) ? db::Value(*entity) : db::Value();
  // A save holds the episode's row from retiring the old share to the last
  // line, so a second save waits and then rebuilds on what this one left.
  const int64_t id = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    if (handler::fitsIntegerColumn(episode))
      tx.query_row(w.ctx(), "SELECT \"visitEpisodeId\" FROM \"visitEpisode\" WHERE \"visitEpisodeId\" = ? WITH LOCK",
                   {episode});
    tx.exec(w.ctx(),
            "UPDATE \"visitInsuranceShare\" SET \"visitInsuranceShareIsDeleted\" = TRUE WHERE "
            "\"visitInsuranceShareEpisodeId\" = ? AND \"visitInsuranceShareIsDeleted\" IS DISTINCT FROM TRUE",
            {episode});
    // Inserted with the amount as requested, since the new id is needed first: the adjustment
    // lines carry it as their source id.
    const int64_t share =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"visitInsuranceShare\" (\"visitInsuranceShareEpisodeId\", "
                     "\"visitInsuranceShareContractEntityId\", \"visitInsuranceSharePercent\", "
                     "\"visitInsuranceShareAmount\", \"visitInsuranceShareNotes\", \"visitInsuranceShareIsDeleted\", "
                     "\"visitInsuranceShareUserId\", \"visitInsuranceShareDateTime\") VALUES (?, ?, ?, ?, ?, FALSE, ?, ?) "
                     "RETURNING \"visitInsuranceShareId\"",
                     {episode, contract, p, a, core::text::trimToVarchar222(notes), user, now})
            ->get_int64(0);
    applyVisitInsuranceShareCharges(w.ctx(), tx, episode, share, user, now, p, a);
    return share;
  });
  c.json_text(200, json{{"status", "ok"}, {"id", id}}.dump());
}

// Bills the episode's newest live share, using the share's contract entity id as the invoice's
// customer.
void IssueContractEntityInvoice(http::Ctx& c) {
  const int64_t episode = pathID(c);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  // No share can be stored under an id beyond INTEGER, so the answer is the same as for an episode
  // without one.
  if (!handler::fitsIntegerColumn(episode)) throw core::Error::refusal(codes::kInsuranceShareRequired);
  const std::optional<db::Row> share = w.db()->query_row(
      w.ctx(),
      "SELECT FIRST 1 COALESCE(\"visitInsuranceShareContractEntityId\", 0), COALESCE(\"visitInsuranceShareAmount\", 0) "
      "FROM \"visitInsuranceShare\" WHERE \"visitInsuranceShareEpisodeId\" = ? AND \"visitInsuranceShareIsDeleted\" IS "
      "DISTINCT FROM TRUE ORDER BY \"visitInsuranceShareId\" DESC",
      {episode});
  if (!share || share->get_int64(0) < 1) throw core::Error::refusal(codes::kInsuranceShareRequired);
  Decimal amount = share->get_decimal(1);
  // Without a stored amount, the approved adjustment lines are summed instead. They are negative,
  // hence the abs: -3.33, -3.33 and -3.34 give 10.00.
  if (!(amount > Decimal())) {
    try {
      const auto r =
          w.db()->query_row(w.ctx(),
                            "SELECT COALESCE(SUM(\"visitChargeLineAmount\"), 0) FROM \"visitChargeLine\" WHERE "
                            "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" = "
                            "'InsuranceShare' AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                            "UPPER(TRIM(COALESCE(\"visitChargeLineStatus\", ''))) = 'APPROVED'",
                            {episode});
      if (r) amount = r->get_decimal(0).abs();
    } catch (const std::exception&) {
      if (!w.ctx().err().empty()) throw;
    }
  }
  // Also reached when the fallback sum failed, as the amount then keeps its stored value.
  if (!(amount > Decimal())) throw core::Error::refusal(codes::kNoInsuranceAmount);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const ContractInvoice inv = issueVisitEpisodeInvoiceForCustomer(w.ctx(), w.db(), w.branch(), user, episode,
                                                                  share->get_int64(0), "ContractEntityVisit", amount);
  if (!inv.error.empty()) throw core::Error::refusal(400, inv.error);
  c.json_text(200, json{{"status", "ok"}, {"salesInvoiceId", inv.salesInvoiceID}}.dump());
}

}  // namespace qorvan::hospital
