#pragma once
// The four generic routes of the text masters, one set per slug, and the
// generic rows of the typed trees.
#include <string_view>
#include <vector>

#include "handler/module.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"

namespace qorvan::org {

// Slugs whose writes carry rules of user administration; their rows are
// served by the users module with those rules.
bool txtMasterHasAccessRules(std::string_view slug);

// GET, POST, PUT and DELETE of every text master without access rules, in
// the registry's order.
std::vector<handler::Route> txtMasterRoutes();

// The generic handlers, bound to a master.
void listTxtMaster(http::Ctx& c, const TxtMaster& m);
void createTxtMaster(http::Ctx& c, const TxtMaster& m);
void updateTxtMaster(http::Ctx& c, const TxtMaster& m);
void deleteTxtMaster(http::Ctx& c, const TxtMaster& m);

// The five routes of each typed tree, each bound to its table and type.
std::vector<handler::Route> typedTreeRoutes();

}  // namespace qorvan::org
