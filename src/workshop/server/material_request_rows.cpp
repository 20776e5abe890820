/*
 * Builds the SQL that reads a material request and turns its rows and lines into JSON, and inserts
 * single lines. The select list and the row readers are tied by column position, so a query must
 * pair the shared select text with one of the two table texts, whose aliases it uses. The texts
 * are put together once at start-up and handed out as views. Lines are loaded by one template that
 * serves both a transaction and the plain database.
 */
#include "workshop/server/material_request_rows.hpp"

#include "auth/user_identity.hpp"
#include "db/querier.hpp"
#include "handler/request_input.hpp"
#include "workshop/server/tickets.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// NULLIF turns an empty label into NULL, so that COALESCE moves on to the user's own name. The
// lookup name serves only where userName is NULL.
const std::string& labelSQL() {
  static const std::string s = "COALESCE(NULLIF(" + std::string(kMaintenanceTechnicianTxtSQL) +
                               ", ''), TRIM(COALESCE(tech.\"userName\", tech.\"userNameLookup\", '')))";
  return s;
}

// The readers below take these columns by number, from 0 for the id to 19 for the branch. A column
// added in the middle shifts all that follow, so maintenanceMaterialRequestRowJSON and
// maintenanceMaterialRequestRowBranch must change with it. Notes alone may be NULL among the texts
// and are read as optional.
const std::string& selectSQL() {
  static const std::string s =
      "SELECT m.\"maintenanceMaterialRequestId\", COALESCE(m.\"maintenanceMaterialRequestMaintenanceRequestId\", 0), "
      "COALESCE(r.\"maintenanceRequestReceiptNo\", ''), COALESCE(m.\"maintenanceMaterialRequestMaintenanceTicketId\", 0), "
      "COALESCE(m.\"maintenanceMaterialRequestTechnicianUserId\", 0), " +
      labelSQL() +
      ", COALESCE(m.\"maintenanceMaterialRequestWarehouseId\", 0), COALESCE(w.\"warehouseTxt\", ''), "
      "COALESCE(m.\"maintenanceMaterialRequestStatus\", ''), m.\"maintenanceMaterialRequestNotes\", "
      "COALESCE(m.\"maintenanceMaterialRequestRejectReason\", ''), COALESCE(m.\"maintenanceMaterialRequestStockTransferId\", "
      "0), COALESCE(st.\"stockTransferDocumentNo\", ''), COALESCE(st.\"stockTransferStatus\", ''), "
      "COALESCE(st.\"stockTransferToWarehouseId\", 0), COALESCE(wTo.\"warehouseTxt\", ''), "
      "COALESCE(m.\"maintenanceMaterialRequestSupplyWarehouseId\", 0), COALESCE(wS.\"warehouseTxt\", ''), "
      "COALESCE(m.\"maintenanceMaterialRequestRevision\", 0), COALESCE(r.\"maintenanceRequestBranchId\", 0)";
  return s;
}

// The repair request is an inner join, so with liveRequest set a deleted one drops the whole row.
// The other tables are left joins: a missing warehouse, technician or transfer leaves the row in
// place with blank texts. The transfer's deleted test sits in its ON clause for that reason; in a
// WHERE it would have to allow for NULL rows.
std::string fromSQL(bool liveRequest) {
  return std::string(
             " FROM \"maintenanceMaterialRequest\" m JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
             "m.\"maintenanceMaterialRequestMaintenanceRequestId\"") +
         (liveRequest ? " AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE" : "") +
         " LEFT JOIN \"user\" tech ON tech.\"userId\" = m.\"maintenanceMaterialRequestTechnicianUserId\" "
         "LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND "
         "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
         "LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = m.\"maintenanceMaterialRequestWarehouseId\" "
         "LEFT JOIN \"warehouse\" wS ON wS.\"warehouseId\" = m.\"maintenanceMaterialRequestSupplyWarehouseId\" "
         "LEFT JOIN \"stockTransfer\" st ON st.\"stockTransferId\" = m.\"maintenanceMaterialRequestStockTransferId\" AND "
         "st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE "
         "LEFT JOIN \"warehouse\" wTo ON wTo.\"warehouseId\" = st.\"stockTransferToWarehouseId\"";
}

// These strings own the text that the public views at the end of the file point to. They must be
// defined above the views, since objects in one source file are initialized in the order of their
// definition.
const std::string kLabel = labelSQL();
const std::string kSelect = selectSQL();
const std::string kFrom = fromSQL(true);
const std::string kAnyFrom = fromSQL(false);

// Takes whatever has a fitting query method, so one statement serves lines read inside a
// transaction and outside it.
template <typename Q>
OJ linesJSON(const core::Context& ctx, Q&& q, int64_t materialRequestID) {
  OJ out = OJ::array();
  // An id too large for the column can match no row, so the answer is an empty array without a
  // query.
  if (!handler::fitsIntegerColumn(materialRequestID)) return out;
  db::Rows rs =
      q.query(ctx,
              "SELECT l.\"maintenanceMaterialRequestLineId\", COALESCE(l.\"maintenanceMaterialRequestLineItemId\", "
              "0), COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", ''), "
              "COALESCE(l.\"maintenanceMaterialRequestLineUnitId\", 0), COALESCE(iu.\"iUnitTxt\", ''), "
              "COALESCE(l.\"maintenanceMaterialRequestLineQty\", 0) FROM \"maintenanceMaterialRequestLine\" l "
              "LEFT JOIN \"item\" i ON i.\"itemId\" = l.\"maintenanceMaterialRequestLineItemId\" LEFT JOIN "
              "\"itemUnit\" u ON u.\"itemUnitId\" = l.\"maintenanceMaterialRequestLineUnitId\" LEFT JOIN \"iUnit\" "
              "iu ON iu.\"iUnitId\" = u.\"itemUnitUnitId\" WHERE "
              "l.\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = ? AND "
              "l.\"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
              "l.\"maintenanceMaterialRequestLineId\"",
              {materialRequestID});
  while (rs.next()) {
    // Item and unit come from left joins, so a line whose item or unit row is missing is still
    // listed, with empty texts and a unitId of 0 where none is stored. The quantity leaves as a
    // double, for JSON; callers that add such values go back to Decimal first.
    out.push_back({{"id", rs.get_int64(0)},
                   {"itemId", rs.get_int64(1)},
                   {"itemCode", rs.get_string(2)},
                   {"itemTxt", rs.get_string(3)},
                   {"unitId", rs.get_int64(4)},
                   {"unitTxt", rs.get_string(5)},
                   {"qty", rs.get_decimal(6).to_double()}});
  }
  return out;
}

}  // namespace

// The views copy nothing and stay valid as long as the strings above live. Code that runs during
// static initialization in another source file must not read them, as the order between files is
// not fixed.
const std::string_view kMaintenanceMaterialTechnicianLabelSQL = kLabel;
const std::string_view kMaintenanceMaterialRequestSelectSQL = kSelect;
const std::string_view kMaintenanceMaterialRequestFromSQL = kFrom;
const std::string_view kMaintenanceMaterialRequestAnyFromSQL = kAnyFrom;

// The row set must stand on a row, selected with kMaintenanceMaterialRequestSelectSQL. The
// transfer's id comes from the request itself, but its number, status and target warehouse from
// the joined transfer, so a deleted transfer shows an id with an empty number.
OJ maintenanceMaterialRequestRowJSON(const db::Rows& rs) {
  return {{"id", rs.get_int64(0)},
          {"maintenanceRequestId", rs.get_int64(1)},
          {"requestReceiptNo", rs.get_string(2)},
          {"maintenanceTicketId", rs.get_int64(3)},
          {"technicianUserId", rs.get_int64(4)},
          {"technicianTxt", auth::ReadableUsername(rs.get_string(5))},
          {"warehouseId", rs.get_int64(6)},
          {"warehouseTxt", rs.get_string(7)},
          {"status", rs.get_string(8)},
          {"notes", rs.opt_string(9).value_or("")},
          {"rejectReason", rs.get_string(10)},
          {"stockTransferId", rs.get_int64(11)},
          {"stockTransferDocumentNo", rs.get_string(12)},
          {"stockTransferStatus", rs.get_string(13)},
          {"toWarehouseId", rs.get_int64(14)},
          {"toWarehouseTxt", rs.get_string(15)},
          {"supplyWarehouseId", rs.get_int64(16)},
          {"supplyWarehouseTxt", rs.get_string(17)},
          {"revision", rs.get_int64(18)}};
}

// The branch is the last selected column and stays out of the JSON; it is read apart, for branch
// checks and for finding the supply warehouse.
int64_t maintenanceMaterialRequestRowBranch(const db::Rows& rs) { return rs.get_int64(19); }

// Through the transaction, the lines it has itself written or deleted so far are seen as well.
OJ loadMaintenanceMaterialRequestLinesJSON(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID) {
  return linesJSON(ctx, tx, materialRequestID);
}
OJ loadMaintenanceMaterialRequestLinesJSON(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t materialRequestID) {
  return linesJSON(ctx, *db, materialRequestID);
}

// Writes what it is given: item, quantity and unit must have been checked by the caller. A unit of
// 0 or less is stored as NULL, which the loaders read back as 0.
void insertMaintenanceMaterialRequestLineTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                            int64_t itemID, int64_t itemUnitID, core::Decimal qty, int64_t userID) {
  tx.exec(
      ctx,
      "INSERT INTO \"maintenanceMaterialRequestLine\" (\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\", "
      "\"maintenanceMaterialRequestLineItemId\", \"maintenanceMaterialRequestLineUnitId\", "
      "\"maintenanceMaterialRequestLineQty\", \"maintenanceMaterialRequestLineIsDeleted\", "
      "\"maintenanceMaterialRequestLineUserId\", \"maintenanceMaterialRequestLineDateTime\") VALUES (?, ?, ?, ?, FALSE, "
      "?, CURRENT_TIMESTAMP)",
      {materialRequestID, itemID, itemUnitID > 0 ? db::Value(itemUnitID) : db::Value(), qty, handler::writerID(userID)});
}

}  // namespace qorvan::workshop
