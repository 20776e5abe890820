// What a transfer creation would do, shown before it: the warehouses, the
// first block, the ticket's waiting requests summed, and the short items.
// Reads only; its stock check runs in a transaction that is rolled back.
#include <nlohmann/json.hpp>

#include <map>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_request_rows.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/workbench.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// Gives the first reason a creation would be refused, as a code for the reply, or an empty string
// when nothing stands in the way. The tests run from branch to warehouses, access, link and lines,
// so only the earliest reason shows: a request with no lines whose two warehouses are the same
// reports warehousesMustDiffer, not materialLinesRequired.
std::string previewBlock(const handler::Work& w, int64_t branch, int64_t supply, int64_t warehouse, int64_t link,
                         size_t lines) {
  // The branch check throws, while the preview must answer with a reason; the refusal is therefore
  // turned into a code here and the reply is still a 200.
  try {
    assertMaintenanceMaterialRequestBranch(w.branch(), branch);
  } catch (const core::Error&) {
    return "forbiddenOperation";
  }
  if (warehouse < 1 || supply < 1) return "warehouseRequired";
  if (warehouse == supply) return "warehousesMustDiffer";
  if (!maintenanceMaterialWarehouseAllowed(w.ctx(), w.user(), w.db(), supply, branch))
    return "materialWarehouseForbidden";
  // A link blocks only while its transfer still stands. When the state says gone, the check falls
  // through, as creation itself then clears the old link and goes on.
  if (link > 0) {
    try {
      const auto st = maintenanceMRLinkedTransferState(w.ctx(), w.db(), link);
      if (!st.gone)
        return core::text::equal_fold(st.status, "Posted") ? "materialRequestAlreadyExecuted"
                                                           : "materialRequestAlreadyLinked";
    } catch (const std::exception&) {
      return "dataError";
    }
  }
  if (lines == 0) return "materialLinesRequired";
  return {};
}

// Lists the items the supply warehouse cannot cover. Quantities are summed per item in base units
// first, because two lines that each fit may not fit together: 2 units at rate 12 and 3 at rate 1
// are checked once, as 27.
OJ stockWarnings(const handler::Work& w, int64_t supply, int64_t id, const OJ& displayLines) {
  OJ out = OJ::array();
  const auto lines = loadMaintenanceMRTransferLines(w.ctx(), w.db(), id);
  if (lines.empty()) return out;
  std::map<int64_t, std::pair<std::string, std::string>> names;
  for (const auto& l : displayLines)
    names[l.value("itemId", int64_t{0})] = {l.value("itemCode", ""), l.value("itemTxt", "")};
  MaintenanceItemQtyMap totals;
  std::map<int64_t, std::string> firstCode;
  for (const auto& l : lines) {
    // A line whose item or unit cannot be loaded is left out of the totals, so the other items
    // still get their check. Creation is stricter and fails such a line with kInvalidItem.
    try {
      const auto s = loadMaintenanceItemSaleSnapshot(w.ctx(), w.db(), l.itemID, l.itemUnitID);
      totals[l.itemID] = totals[l.itemID] + l.qty * s.conversionRate;
      // emplace keeps the code of the item's first line; later lines of the same item leave it as
      // it is.
      firstCode.emplace(l.itemID, l.itemCode);
    } catch (const std::exception&) {
      continue;
    }
  }
  // The stock check takes a transaction, so one is opened for it alone, read only, and rolled back
  // once the loop is over.
  db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_only());
  for (const auto& [item, base] : totals) {
    try {
      ensureMaintenanceMaterialStockTx(w.ctx(), tx, item, supply, base);
    } catch (const std::exception& e) {
      // The shortage arrives as an exception whose client message is the code. Any other failure
      // adds no warning, and the loop goes on to the next item.
      if (stock::maintenanceWriteClientMessage(&e) != "insufficientStock") continue;
      // The pair is copied, so the fallback below changes only this copy. An item missing from the
      // names yields two empty strings and then takes the code from its line.
      auto [code, txt] = names[item];
      if (code.empty()) code = firstCode[item];
      out.push_back({{"itemId", item}, {"itemCode", code}, {"itemTxt", txt}, {"code", "insufficientStock"}});
    }
  }
  tx.rollback();
  return out;
}

}  // namespace

// Answers with the block reason, this request's lines, the ticket's open requests and their sums.
// A missing or non-pending request ends in a refusal; whatever previewBlock finds is part of a
// normal reply, with canCreate false.
void GetMaintenanceMaterialRequestStockTransferPreview(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  OJ header;
  int64_t branch = 0;
  {
    // These are the tables with the live repair request, so a material request whose repair
    // request is deleted is not found either. The block around the query ends the row set before
    // the next queries start.
    db::Rows rs = w.db()->query(w.ctx(),
                                std::string(kMaintenanceMaterialRequestSelectSQL) +
                                    std::string(kMaintenanceMaterialRequestFromSQL) +
                                    " WHERE m.\"maintenanceMaterialRequestId\" = ? AND "
                                    "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE",
                                {id});
    if (!rs.next()) throw core::Error::refusal(codes::kNotFound);
    header = maintenanceMaterialRequestRowJSON(rs);
    branch = maintenanceMaterialRequestRowBranch(rs);
  }
  if (!core::text::equal_fold(header.value("status", ""), "Pending"))
    throw core::Error::refusal(codes::kMaterialRequestNotPending);
  const int64_t supply = asWorkshopRefusal([&] {
    return resolveMaintenanceMaterialRequestSupplyWarehouseID(w.ctx(), w.db(), branch,
                                                              header.value("supplyWarehouseId", int64_t{0}));
  });
  const int64_t warehouse = header.value("warehouseId", int64_t{0});
  const OJ lines = loadMaintenanceMaterialRequestLinesJSON(w.ctx(), w.db(), id);
  // Unlike the lines above, these leave out rows without an item or a positive quantity. Their
  // count decides materialLinesRequired, so a request holding only zero quantities is blocked
  // though it has rows.
  const auto transferLines = loadMaintenanceMRTransferLines(w.ctx(), w.db(), id);
  const std::string block =
      previewBlock(w, branch, supply, warehouse, header.value("stockTransferId", int64_t{0}), transferLines.size());
  OJ summaries = OJ::array();
  std::vector<int64_t> ids;
  const int64_t ticket = header.value("maintenanceTicketId", int64_t{0});
  // Both branches below build their entries here, which keeps the keys the same with or without a
  // ticket.
  const auto summary = [](int64_t mr, int64_t wh, const std::string& whTxt, int64_t link, const std::string& no,
                          const std::string& st) {
    return OJ{{"id", mr},
              {"warehouseId", wh},
              {"warehouseTxt", whTxt},
              {"stockTransferId", link},
              {"stockTransferDocumentNo", no},
              {"stockTransferStatus", st}};
  };
  // With a ticket, its pending requests whose transfer is not posted are listed, newest first;
  // without one, the request stands alone. A deleted transfer joins as nothing: the link's id
  // still shows, with an empty number and status.
  if (ticket > 0 && handler::fitsIntegerColumn(ticket)) {
    db::Rows rs = w.db()->query(
        w.ctx(),
        "SELECT m.\"maintenanceMaterialRequestId\", COALESCE(m.\"maintenanceMaterialRequestWarehouseId\", 0), "
        "COALESCE(w.\"warehouseTxt\", ''), COALESCE(m.\"maintenanceMaterialRequestStockTransferId\", 0), "
        "COALESCE(st.\"stockTransferDocumentNo\", ''), COALESCE(st.\"stockTransferStatus\", '') FROM "
        "\"maintenanceMaterialRequest\" m LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = "
        "m.\"maintenanceMaterialRequestWarehouseId\" LEFT JOIN \"stockTransfer\" st ON st.\"stockTransferId\" = "
        "m.\"maintenanceMaterialRequestStockTransferId\" AND st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE WHERE "
        "m.\"maintenanceMaterialRequestMaintenanceTicketId\" = ? AND m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT "
        "FROM TRUE AND m.\"maintenanceMaterialRequestStatus\" = 'Pending' AND (st.\"stockTransferId\" IS NULL OR "
        "COALESCE(st.\"stockTransferStatus\", '') <> 'Posted') ORDER BY m.\"maintenanceMaterialRequestId\" DESC",
        {ticket});
    while (rs.next()) {
      summaries.push_back(summary(rs.get_int64(0), rs.get_int64(1), rs.get_string(2), rs.get_int64(3), rs.get_string(4),
                                  rs.get_string(5)));
      ids.push_back(rs.get_int64(0));
    }
  } else {
    summaries.push_back(summary(id, warehouse, header.value("warehouseTxt", ""),
                                header.value("stockTransferId", int64_t{0}),
                                header.value("stockTransferDocumentNo", ""), header.value("stockTransferStatus", "")));
    ids.push_back(id);
  }
  OJ aggregated = OJ::array();
  // Maps item and unit to a position in the array. A position stays valid when the array grows,
  // where a reference to a row might not.
  std::map<std::pair<int64_t, int64_t>, size_t> at;
  for (const int64_t mr : ids) {
    for (const auto& l : loadMaintenanceMaterialRequestLinesJSON(w.ctx(), w.db(), mr)) {
      const int64_t item = l.value("itemId", int64_t{0});
      const core::Decimal qty = core::Decimal::from_double(l.value("qty", 0.0));
      if (item < 1 || qty.micros() <= 0) continue;
      // The unit is part of the key because quantities in different units cannot be added as they
      // are: 2 and 1.5 of one item in one unit become 3.5, while the same item in another unit
      // gets its own row.
      const auto key = std::make_pair(item, l.value("unitId", int64_t{0}));
      auto it = at.find(key);
      if (it == at.end()) {
        at.emplace(key, aggregated.size());
        // The first line found lends its id and texts to the summed row; later ones add only their
        // quantity.
        aggregated.push_back(l);
      } else {
        OJ& row = aggregated[it->second];
        row["qty"] = (core::Decimal::from_double(row.value("qty", 0.0)) + qty).to_double();
      }
    }
  }
  OJ displayLines = OJ::array();
  // Keeps the lines a transfer would take, by the same test of item and positive quantity that
  // loadMaintenanceMRTransferLines makes.
  for (const auto& l : lines)
    if (l.value("itemId", int64_t{0}) > 0 && l.value("qty", 0.0) > 1e-9) displayLines.push_back(l);
  // Stock is checked only when nothing blocks. A shortage does not change canCreate; it is
  // reported beside it.
  OJ warnings = block.empty() && supply > 0 ? stockWarnings(w, supply, id, displayLines) : OJ::array();
  // The entries are evaluated from top to bottom, and the header is moved into materialRequest.
  // Whatever reads the header, such as toWarehouseTxt, must stay above that entry.
  OJ reply{{"status", "ok"},
           {"canCreate", block.empty()},
           {"blockReason", block},
           {"fromWarehouseId", supply},
           {"fromWarehouseTxt", supply > 0 ? warehouseTxtByID(w.ctx(), w.db(), supply) : std::string()},
           {"toWarehouseId", warehouse},
           {"toWarehouseTxt", std::string(core::text::trim_space(header.value("warehouseTxt", "")))},
           {"materialRequest", std::move(header)},
           {"lines", std::move(displayLines)},
           {"ticketMaterialRequests", std::move(summaries)},
           {"ticketAggregatedLines", std::move(aggregated)},
           {"stockWarnings", std::move(warnings)}};
  c.json_text(200, reply.dump());
}

}  // namespace qorvan::workshop
