#pragma once
// Documents attached to the four stock documents (transfer, adjustment,
// stock take, issue or receipt) and to other parents: one generic list,
// create, update and delete over a kind record that names the tables and
// columns. What may be done follows the parent's status by the kind's rule
// (by default a draft takes all, a posted parent new attachments only, any
// other status none); a parent without a status only has to be live. The
// checks and the write are separate statements, the write a single one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::stock {

inline constexpr std::string_view ErrDocumentLocked = "documentLocked";

struct StockAttachmentDocKind {
  std::string table;        // the attachment table; its columns are named after it
  std::string parentTable;  // its key column is parentTable + "Id"
  std::string parentIDCol;  // the attachment's column that holds the parent's id
  std::string parentStatusCol;
  std::string parentDeletedCol;
  handler::EnsureFn prepareParentSchema;
  // The route's name of the parent id (its refusal is "invalid <name>") and
  // the parent's key in a reply row.
  std::string pathParam = "parentId";
  std::string replyKey = "parentId";
  // The parent's statuses (exact words, NULL read as "Draft") that take a
  // new attachment, and those that take changes to and deletions of the
  // existing ones; any other status is "documentLocked".
  std::vector<std::string> createStatuses{"Draft", "Posted"};
  std::vector<std::string> changeStatuses{"Draft"};
  // A parent without a status (a room): its owner's check that a live one
  // has the id stands for the status rule. Every write then goes while the
  // parent is live; an update ensures only the attachment table before it
  // reads the stored file, and a deletion ensures only that table and never
  // reads the parent, so an attachment of a parent that is gone can still
  // be deleted.
  std::function<bool(const core::Context&, db::Tx&, int64_t)> parentExists;
};

const StockAttachmentDocKind& stockTransferDocumentKind();
const StockAttachmentDocKind& stockAdjustmentDocumentKind();
const StockAttachmentDocKind& stockTakeDocumentKind();
const StockAttachmentDocKind& stockIssueReceiptDocumentKind();

// The parent's tables, the attachment table and the category and source
// masters.
void prepareStockAttachmentDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          const StockAttachmentDocKind& kind);

void listStockAttachmentDocuments(http::Ctx& c, const StockAttachmentDocKind& kind);
void createStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& kind);
void updateStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& kind);
void deleteStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& kind);

void ListStockTransferDocuments(http::Ctx& c);
void CreateStockTransferDocument(http::Ctx& c);
void UpdateStockTransferDocument(http::Ctx& c);
void DeleteStockTransferDocument(http::Ctx& c);
void ListStockAdjustmentDocuments(http::Ctx& c);
void CreateStockAdjustmentDocument(http::Ctx& c);
void UpdateStockAdjustmentDocument(http::Ctx& c);
void DeleteStockAdjustmentDocument(http::Ctx& c);
void ListStockTakeDocuments(http::Ctx& c);
void CreateStockTakeDocument(http::Ctx& c);
void UpdateStockTakeDocument(http::Ctx& c);
void DeleteStockTakeDocument(http::Ctx& c);
void ListStockIssueReceiptDocuments(http::Ctx& c);
void CreateStockIssueReceiptDocument(http::Ctx& c);
void UpdateStockIssueReceiptDocument(http::Ctx& c);
void DeleteStockIssueReceiptDocument(http::Ctx& c);

}  // namespace qorvan::stock
