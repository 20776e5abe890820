/*
 * Keeps one set of callbacks per application, through which reception calls the modules above it.
 * Reads return a copy of the plugged set, or the built-in answers when nothing is plugged.
 * Replacement fills the gaps first, so a stored set has no empty member and callers can invoke any
 * hook without testing it.
 */
#include "reception/server/hooks.hpp"

#include <optional>

#include "handler/app.hpp"

namespace qorvan::reception {
namespace {

// Empty until the first replacement, which is how a lookup tells that nothing is plugged.
struct Plugged {
  std::optional<ReceptionHooks> h;
};

ReceptionHooks builtIn() {
  ReceptionHooks h;
  h.slotCapacity = [](const core::Context&, const db::Querier&, int64_t) { return SlotCapacity{}; };
  h.visitCharges = [](const core::Context&, const db::Querier&, int64_t) { return core::Decimal(); };
  h.examFollowsStatus = [](const core::Context&, db::Tx&, int64_t, std::string_view, std::string_view) {};
  h.ensureVisitEpisode = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t, int64_t) {
    return int64_t{0};
  };
  h.upsertVisitCharges = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t, int64_t, int64_t) {};
  h.issueVisitInvoice = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t, std::string_view,
                           int64_t, int64_t) {
    return VisitInvoice{0, "noApprovedCharges"};
  };
  h.prepareVisitInvoice = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t episode,
                             std::string_view, int64_t, int64_t) {
    // Carries the refusal code and no invoice, so a caller must check the error before using the
    // invoice.
    return PreparedVisitInvoice{episode, std::nullopt, {}, "noApprovedCharges"};
  };
  h.writeVisitInvoiceTx = [](const core::Context&, db::Tx&, const PreparedVisitInvoice&, int64_t) { return int64_t{0}; };
  return h;
}

// Calling an empty std::function throws, so each unset member gets its built-in answer.
ReceptionHooks filled(ReceptionHooks h) {
  const ReceptionHooks b = builtIn();
  if (!h.slotCapacity) h.slotCapacity = b.slotCapacity;
  if (!h.visitCharges) h.visitCharges = b.visitCharges;
  if (!h.examFollowsStatus) h.examFollowsStatus = b.examFollowsStatus;
  if (!h.ensureVisitEpisode) h.ensureVisitEpisode = b.ensureVisitEpisode;
  if (!h.upsertVisitCharges) h.upsertVisitCharges = b.upsertVisitCharges;
  if (!h.issueVisitInvoice) h.issueVisitInvoice = b.issueVisitInvoice;
  if (!h.prepareVisitInvoice) h.prepareVisitInvoice = b.prepareVisitInvoice;
  if (!h.writeVisitInvoiceTx) h.writeVisitInvoiceTx = b.writeVisitInvoiceTx;
  return h;
}

}  // namespace

ReceptionHooks receptionHooks(const handler::App& app) {
  auto p = app.hooks.get<Plugged>();
  return p && p->h ? *p->h : builtIn();
}

// Gaps are filled from the built-in set, not from the hooks in place: plugging slotCapacity alone
// resets the other seven. To change one hook, start from a copy of receptionHooks. The returned
// set can be passed back to restore the earlier behaviour.
ReceptionHooks replaceReceptionHooks(handler::App& app, ReceptionHooks h) {
  ReceptionHooks old = receptionHooks(app);
  h = filled(std::move(h));
  app.hooks.update<Plugged>([&](Plugged& p) { p.h = std::move(h); });
  return old;
}

ReceptionHooks receptionHooksOf(const core::Context& ctx) {
  const handler::App* app = handler::appOf(ctx);
  return app ? receptionHooks(*app) : builtIn();
}

}  // namespace qorvan::reception
