/*
 * Builds the values a route is declared with (install steps, guards, rights) and settles which
 * rights apply to it. The rights builders take a Rights by value and return it changed, so they
 * nest: InBranch(Menus(...), table) keeps the menus and adds the branch. rightsOf then weighs the
 * route's own rights against a shared list of rules.
 */
#include "handler/module.hpp"

namespace qorvan::handler {

InstallStep installStep(std::string name, EnsureFn run) {
  // The step's third argument is ignored: this adapts a function that needs just the context and
  // the database.
  return {std::move(name), [run = std::move(run)](const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                  const ReferenceEnsures&) { run(ctx, db); }};
}

Guard RateLimit(int perMinute) { return Guard{Guard::Kind::RateLimit, {}, perMinute}; }
Guard RequireSessionBranch() { return Guard{Guard::Kind::SessionBranch, {}}; }
Guard RequirePermission(std::string token) { return Guard{Guard::Kind::Permission, {std::move(token)}}; }
Guard RequireAnyPermission(std::vector<std::string> tokens) {
  return Guard{Guard::Kind::AnyPermission, std::move(tokens)};
}
Guard RequireRestaurantPermission(std::string token) {
  return Guard{Guard::Kind::RestaurantPermission, {std::move(token)}};
}
Guard RequireUsersView() { return Guard{Guard::Kind::UsersView, {}}; }
Guard RequireUsersManage() { return Guard{Guard::Kind::UsersManage, {}}; }
Guard RequireUsersManageOrOpsSettings() { return Guard{Guard::Kind::UsersManageOrOpsSettings, {}}; }

Rights OpenToSignedIn() { return Rights{.declared = true, .open = true}; }
Rights Menus(std::vector<std::string> menuIDs) { return Rights{.declared = true, .menus = std::move(menuIDs)}; }
Rights Tokens(std::vector<std::string> tokens) { return Rights{.declared = true, .tokens = std::move(tokens)}; }

Rights InBranch(Rights rights, std::string documentTable) {
  rights.branchScoped = true;
  rights.documentTable = std::move(documentTable);
  return rights;
}

Rights InBranchAnswering(Rights rights, std::string documentTable, int status, std::string code) {
  rights = InBranch(std::move(rights), std::move(documentTable));
  rights.otherBranchStatus = status;
  rights.otherBranchCode = std::move(code);
  return rights;
}

Rights InBranchVia(Rights rights, std::string documentTable, std::string viaTable, std::vector<std::string> columns) {
  rights = InBranch(std::move(rights), std::move(documentTable));
  // The last two fields stay empty here; InBranchThrough fills them with the table and column in
  // between.
  rights.branchVia = Rights::BranchVia{std::move(viaTable), std::move(columns), {}, {}};
  return rights;
}

Rights InBranchThrough(Rights rights, std::string documentTable, std::string column, std::string throughTable,
                       std::string throughColumn, std::string viaTable) {
  rights = InBranch(std::move(rights), std::move(documentTable));
  rights.branchVia =
      Rights::BranchVia{std::move(viaTable), {std::move(column)}, std::move(throughTable), std::move(throughColumn)};
  return rights;
}

Rights NamingInBody(Rights rights, std::vector<Rights::BodyDocument> named) {
  rights.branchScoped = true;
  // Adds to the documents already named, so calls can be stacked, and leaves documentTable as it
  // was.
  for (auto& n : named) rights.bodyDocuments.push_back(std::move(n));
  return rights;
}

namespace {

// A path key covers its own path and the paths below it.
bool covers(std::string_view key, std::string_view path) {
  // Key "/tax" covers "/tax" and "/tax/5" but not "/taxes", whose next character is no slash. The
  // size test comes first, so the character after the key is read only where the path goes on.
  if (path.size() < key.size() || path.compare(0, key.size(), key) != 0) return false;
  return path.size() == key.size() || path[key.size()] == '/';
}

}  // namespace

// Rights declared on the route win outright. Then a rule keyed by method and path, such as "GET
// /tax/5", ends the search wherever it stands in the list; otherwise the longest covering path
// wins, "/tax/5" over "/tax" for "/tax/5/rows".
Rights rightsOf(const std::vector<RightsRule>& rules, const Route& row) {
  if (row.rights.declared) return row.rights;
  const std::string exact = row.method + " " + row.path;
  const RightsRule* best = nullptr;
  for (const auto& r : rules) {
    if (r.key == exact) return r.rights;
    // A key that does not start with a slash names a method too, so it can match only exactly,
    // above.
    if (r.key.empty() || r.key[0] != '/' || !covers(r.key, row.path)) continue;
    // Strictly longer, so of two rules with the same path key the earlier one stays.
    if (!best || r.key.size() > best->key.size()) best = &r;
  }
  if (!best) return {};
  // A path rule may give reads rights of their own; without them GET falls back to the rule's
  // general rights, like the other methods.
  if (row.method == "GET" && best->reads.declared) return best->reads;
  return best->rights;
}

Route withUnique(Route row, std::vector<LiveUnique> rules) {
  // Replaces the route's earlier rules rather than adding to them, so pass them all in one call.
  row.unique = std::move(rules);
  return row;
}

Route namesMayRepeat(Route row) {
  row.namesMayRepeat = true;
  return row;
}

}  // namespace qorvan::handler
