#pragma once
// The workshop's tables, brought up step by step: every step first runs the
// one below it, so the head (step 11) brings a database of any age up to the
// whole schema and a lower step stops at its own. The DDL of a step runs
// once per database; what comes back on every call (the back-fills and the
// default device masters) is one read that finds everything in place, and a
// repair only when something is due.
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

void ensureMaintenanceWave1Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave2Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave3Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave4Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave5Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave7Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave8SlaSchema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave10Schema(const core::Context& ctx, const DbPtr& db);
void ensureMaintenanceWave11Schema(const core::Context& ctx, const DbPtr& db);

// The device company and warranty columns, then their two back-fills.
void ensureCustomerDeviceCompanyWarrantySchema(const core::Context& ctx, const DbPtr& db);
// A live company whose name matches a device's brand exactly once (trimmed,
// any case) becomes the device's company.
void backfillCustomerDeviceCompanyFromBrand(const core::Context& ctx, const DbPtr& db);
// Devices without a kind: "ShopWarranty" with shop proof, else "None".
void backfillCustomerDeviceWarrantyKind(const core::Context& ctx, const DbPtr& db);
// The default device types and accessories, each table when it has no live
// row.
void seedMaintenanceWave0TxtMastersIfEmpty(const core::Context& ctx, const DbPtr& db);
// Live requests in repair without an in-repair time get their received time,
// else their row time.
void backfillMaintenanceRequestInRepairAt(const core::Context& ctx, const DbPtr& db);

}  // namespace qorvan::workshop
