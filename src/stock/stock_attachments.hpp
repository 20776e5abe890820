#pragma once
// Documents attached to the four stock documents (transfer, adjustment,
// stock take, issue or receipt): one generic list, create, update and
// delete over a kind record that names the tables and columns. What may be
// done follows the parent's status: a draft takes all, a posted parent
// takes new attachments only, any other status none.
#include <string>

#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrDocumentLocked = "documentLocked";

struct StockAttachmentDocKind {
  std::string table;             // the attachment table; its columns are named after it
  std::string parentTable;       // its key column is parentTable + "Id"
  std::string parentIDCol;       // the attachment's column that holds the parent's id
  std::string parentStatusCol;
  std::string parentDeletedCol;
  handler::EnsureFn prepareParentSchema;
  // The route's name of the parent id (its refusal is "invalid <name>") and
  // the parent's key in a reply row.
  std::string pathParam = "parentId";
  std::string replyKey = "parentId";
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
