#pragma once
// What the clinic reaches of the hospital, which sits above it: the cash
// paid back to a patient, the credit of deposits a stay did not use, the materials a completed surgical case uses, an
// exam's ICD codes, a lab line's result components and the medication
// plans a dispensing supplies. The hospital module plugs its own; until then
// a refund is refused, a case uses no materials, an exam keeps no codes, a
// lab line has no components and no plan is linked.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "banking/pay_collect.hpp"
#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "clinic/codes.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::clinic {

inline constexpr std::string_view ErrCashRefundUnavailable = "cashRefundUnavailable";

struct PatientCashRefund {
  int64_t patientID = 0, paymentMethodID = 0, userID = 0, branchID = 0;
  std::string notes;
  banking::operationalPayCollectDetails details;
  core::Decimal amount;
};
// The posted payment voucher (id and number), or the refusal's code.
struct CashRefundResult {
  int64_t paymentVoucherID = 0;
  std::string documentNo;
  std::string error;
};

// An episode whose applied deposits outgrew its charges: the patient is
// owed the difference, and his card says so.
struct DepositCreditSettle {
  int64_t episodeID = 0, patientID = 0, userID = 0, branchID = 0;
};

struct CaseMaterials {
  int64_t caseID = 0, operationID = 0, episodeID = 0, userID = 0, branchID = 0;
  core::CivilTime at;
};

// One ICD code of an exam as the exam replies show it.
struct ExamIcdCode {
  int64_t id = 0;
  std::string code, txt;
};
// An exam's codes as a save sends them, stamped with the save's time.
struct ExamIcdReplace {
  int64_t examID = 0, userID = 0;
  core::CivilTime at;
  std::vector<int64_t> codeIDs;
};

struct HospitalHooks {
  std::function<CashRefundResult(const core::Context&, const std::shared_ptr<db::Database>&, const PatientCashRefund&)>
      cashRefund;
  // Credits the patient, on the deposits' invoices, with what the episode's
  // charges leave of its applied deposits and his card does not show yet;
  // throws a coded refusal or the database's error. Run again it credits
  // nothing more.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, const DepositCreditSettle&)>
      settleDepositCredit;
  // Issues the operation's phase materials and adds their charge lines in a
  // transaction of its own, once per case; throws a coded refusal
  // ("warehouseRequired") or the database's error.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, const CaseMaterials&)>
      consumeCaseMaterials;
  // A lab line's live component results as reply rows; throws when they
  // cannot be read.
  std::function<nlohmann::json(const core::Context&, const std::shared_ptr<db::Database>&, int64_t lineID)>
      loadLabComponents;
  // Replaces the line's live component set on the caller's transaction (the
  // component tables ensured before it); an empty list keeps the set.
  std::function<void(const core::Context&, db::Tx&, int64_t lineID, int64_t userID, const core::CivilTime& at,
                     const nlohmann::json& components)>
      saveLabComponents;
  // Before an approval: throws 400 "labComponentsIncomplete" when a line's
  // test has components without a value, and marks values out of range
  // "Abnormal"; a database failure is thrown as it is.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t orderID)> validateLabComponents;
  // On the dispensing's transaction: the unlinked live medication plans of
  // the item and episode linked to the line, and the line's dose interval
  // taken from its first plan when it has none. Failures are not reported.
  std::function<void(const core::Context&, db::Tx&, int64_t lineID, int64_t itemID, int64_t episodeID)> linkMedicationPlans;
  // Replaces the exam's live ICD links in the save's transaction; the table
  // is made before it begins.
  std::function<void(const core::Context&, db::Tx&, const ExamIcdReplace&)> replaceExamIcd;
  // The exam's live codes in link order; throws what failed.
  std::function<std::vector<ExamIcdCode>(const core::Context&, const std::shared_ptr<db::Database>&, int64_t examID)>
      loadExamIcd;
};

// The application's hooks (the built-in ones until plugged); replace
// returns the ones it replaces. Unset members keep the built-in answer.
HospitalHooks hospitalHooks(const handler::App& app);
HospitalHooks replaceHospitalHooks(handler::App& app, HospitalHooks h);
// Those of the application the context's work runs for; the built-in ones
// outside any.
HospitalHooks hospitalHooksOf(const core::Context& ctx);

}  // namespace qorvan::clinic
