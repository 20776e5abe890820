#include "documents/server/module.hpp"

namespace qorvan::documents {

void addAttachmentRoutes(handler::Module& m) { (void)m; }

}  // namespace qorvan::documents
