#pragma once
// The pharmacy counter of the till: the pharmacist's checklist per register
// session, the modifiers a cart line offers, the waiting line of
// prescriptions, and the catalogue's alternatives and interaction checks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

void ensurePosPharmAssistSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePosModifierSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePosPharmQueueSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureItemAlternativeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureDrugInteractionSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// "Waiting", "Dispensing", "Ready" or "Done" for the text trimmed, in any
// letter case; else "invalidStatus".
std::string normalizePosPharmStatus(std::string_view status);
// Entries without a branch take the branch of their invoice, else of their
// register session; only entries whose link names a branch are written, so
// steady requests write nothing. A row another request is filling is left
// to it.
void backfillPosPharmQueueBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The query value, trimmed, as a decimal integer above 0; nothing for
// anything else.
std::optional<int64_t> posPositiveQueryID(const http::Ctx& c, std::string_view name);

void GetPosPharmAssist(http::Ctx& c);
void UpsertPosPharmAssist(http::Ctx& c);
void ListPosModifiers(http::Ctx& c);

void ListPosPharmQueue(http::Ctx& c);
void CreatePosPharmQueue(http::Ctx& c);
void UpdatePosPharmQueueStatus(http::Ctx& c);
void SoftDeletePosPharmQueue(http::Ctx& c);

void ListPosItemAlternatives(http::Ctx& c);
void CheckPosDrugInteractions(http::Ctx& c);

}  // namespace qorvan::pos
