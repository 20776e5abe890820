#pragma once
// The attachment table of a kind of document: one shape for every parent
// (a title, a category and a source from the document masters, a file of
// the files database by id, issue and expiry dates, notes), its columns
// named after the table. The owner of each parent ensures its table with
// this, so that every copy of the shape is the same.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::org {

// Creates the table when it is missing and leaves an existing one as it is;
// parentIDCol holds the parent's id (no foreign key, no other index).
void ensureAttachmentTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& table,
                           const std::string& parentIDCol);

}  // namespace qorvan::org
