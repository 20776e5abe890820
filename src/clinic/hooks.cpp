/*
 * Keeps the callbacks through which the clinic reaches the hospital in the application's hook
 * registry, under a type private to these functions. Reading hands out a copy of the plugged set,
 * or a newly built default set when there is none. A replacement is completed from the defaults
 * before it is stored, so code that reads the hooks can call a member without testing it first.
 */
#include "clinic/hooks.hpp"

#include <optional>

#include "handler/app.hpp"

namespace qorvan::clinic {
namespace {

struct Plugged {
  // Empty reads the same as having no registry entry: hospitalHooks falls back to builtIn in both
  // cases.
  std::optional<HospitalHooks> h;
};

HospitalHooks builtIn() {
  HospitalHooks h;
  // The refusal is returned, not thrown: voucher id 0 and a code in error, which the caller has to
  // test.
  h.cashRefund = [](const core::Context&, const std::shared_ptr<db::Database>&, const PatientCashRefund&) {
    return CashRefundResult{0, "", std::string(ErrCashRefundUnavailable)};
  };
  h.settleDepositCredit = [](const core::Context&, const std::shared_ptr<db::Database>&, const DepositCreditSettle&) {};
  h.consumeCaseMaterials = [](const core::Context&, const std::shared_ptr<db::Database>&, const CaseMaterials&) {};
  h.loadLabComponents = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) {
    return nlohmann::json::array();
  };
  h.saveLabComponents = [](const core::Context&, db::Tx&, int64_t, int64_t, const core::CivilTime&,
                           const nlohmann::json&) {};
  h.validateLabComponents = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) {};
  h.linkMedicationPlans = [](const core::Context&, db::Tx&, int64_t, int64_t, int64_t) {};
  h.replaceExamIcd = [](const core::Context&, db::Tx&, const ExamIcdReplace&) {};
  h.loadExamIcd = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) {
    return std::vector<ExamIcdCode>{};
  };
  return h;
}

// Calling an empty std::function throws std::bad_function_call, so a member added to HospitalHooks
// needs a default in builtIn and a line here.
HospitalHooks filled(HospitalHooks h) {
  const HospitalHooks b = builtIn();
  if (!h.cashRefund) h.cashRefund = b.cashRefund;
  if (!h.settleDepositCredit) h.settleDepositCredit = b.settleDepositCredit;
  if (!h.consumeCaseMaterials) h.consumeCaseMaterials = b.consumeCaseMaterials;
  if (!h.loadLabComponents) h.loadLabComponents = b.loadLabComponents;
  if (!h.saveLabComponents) h.saveLabComponents = b.saveLabComponents;
  if (!h.validateLabComponents) h.validateLabComponents = b.validateLabComponents;
  if (!h.linkMedicationPlans) h.linkMedicationPlans = b.linkMedicationPlans;
  if (!h.replaceExamIcd) h.replaceExamIcd = b.replaceExamIcd;
  if (!h.loadExamIcd) h.loadExamIcd = b.loadExamIcd;
  return h;
}

}  // namespace

HospitalHooks hospitalHooks(const handler::App& app) {
  auto p = app.hooks.get<Plugged>();
  return p && p->h ? *p->h : builtIn();
}

HospitalHooks replaceHospitalHooks(handler::App& app, HospitalHooks h) {
  // Taken before the update, and complete, so it can be passed back later to restore the earlier
  // behaviour.
  HospitalHooks old = hospitalHooks(app);
  h = filled(std::move(h));
  app.hooks.update<Plugged>([&](Plugged& p) { p.h = std::move(h); });
  return old;
}

HospitalHooks hospitalHooksOf(const core::Context& ctx) {
  const handler::App* app = handler::appOf(ctx);
  return app ? hospitalHooks(*app) : builtIn();
}

}  // namespace qorvan::clinic
