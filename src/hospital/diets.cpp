/*
 * Lists diet orders, creates them and sets their status, leaving the shared steps to the register
 * helpers. Each handler supplies what is particular to this table: the list its query and row
 * mapping, the creation its checked values and insert, the status change its allowed set. The
 * query and the mapping must agree on column order.
 */
#include "hospital/diets.hpp"

#include <nlohmann/json.hpp>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "handler/branch_scope.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "clinic/codes.hpp"

namespace qorvan::hospital {

void ListDietOrders(http::Ctx& c) {
  listRegister(
      c,
      [](const handler::Work& w, std::vector<db::Value>& params) {
        // An order has no branch of its own; the filter goes through its admission to the visit
        // episode.
        const std::string branch = handler::branchThroughFilterSQL(w, "d.\"patientDietOrderAdmissionId\"", "admission",
                                                                   "admissionVisitEpisodeId", "visitEpisode", params);
        return "SELECT d.\"patientDietOrderId\", COALESCE(d.\"patientDietOrderAdmissionId\", 0), "
               "COALESCE(d.\"patientDietOrderPatientAccountId\", 0), COALESCE(a.\"accountTxt\", ''), "
               "COALESCE(d.\"patientDietOrderDietTxt\", ''), COALESCE(d.\"patientDietOrderStatus\", '') "
               "FROM \"patientDietOrder\" d LEFT JOIN \"account\" a ON a.\"accountId\" = d.\"patientDietOrderPatientAccountId\" "
               "WHERE d.\"patientDietOrderIsDeleted\" IS DISTINCT FROM TRUE" +
               branch + " ORDER BY d.\"patientDietOrderId\" DESC";
      },
      [](db::Rows& r) {
        // Columns are read by position, so a change to the SELECT above must be made here too.
        return nlohmann::ordered_json{{"id", r.get_int64(0)},        {"admissionId", r.get_int64(1)},
                                      {"patientId", r.get_int64(2)}, {"patientTxt", r.get_string(3)},
                                      {"dietTxt", r.get_string(4)},  {"status", r.get_string(5)}};
      });
}

void CreateDietOrder(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const std::string diet = core::text::trimToVarchar222(clinic::textKey(b, "dietTxt"));
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  if (diet.empty()) clinic::badBody();
  const int64_t admission = bodyID(b, "admissionId");
  const int64_t patient = bodyID(b, "patientId");
  // Either id is enough. The one left at 0 is stored as NULL and listed as 0 again.
  if (admission == 0 && patient == 0) throw core::Error::refusal(codes::kPatientRequired);
  // The statement has six placeholders but four values are given here: the user and the time, last
  // in the list, are left to the helper, so they must stay at the end.
  createRegisterRow(c,
                    "INSERT INTO \"patientDietOrder\" (\"patientDietOrderAdmissionId\", "
                    "\"patientDietOrderPatientAccountId\", \"patientDietOrderDietTxt\", \"patientDietOrderNotes\", "
                    "\"patientDietOrderStatus\", \"patientDietOrderIsDeleted\", \"patientDietOrderUserId\", "
                    "\"patientDietOrderDateTime\") VALUES (?, ?, ?, ?, 'Active', FALSE, ?, ?) "
                    "RETURNING \"patientDietOrderId\"",
                    {clinic::positiveOrNull(admission), clinic::positiveOrNull(patient), diet, notes});
}

void PatchDietOrderStatus(http::Ctx& c) {
  setRegisterStatus(c, "patientDietOrder", {"Active", "Served", "Cancelled", "Held"});
}

}  // namespace qorvan::hospital
