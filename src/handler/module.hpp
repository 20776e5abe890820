#pragma once
// The module type: what one subsystem folder adds to the server, declared
// once in that folder. The route table (src/api) assembles the modules of
// its list in subsystem order; nothing below it names a subsystem's tables,
// steps or rows.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/live_unique.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace qorvan::handler {

class App;
class ReferenceEnsures;
struct PrefixedCodeSpec;

// A schema routine: DDL on the handle, never inside a business transaction.
using EnsureFn = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// A wrapper of a row, as data; the route table builds its stage.
struct Guard {
  enum class Kind {
    RateLimit,  // limit requests per client address per 60 s
    SessionBranch,
    Permission,
    AnyPermission,
    RestaurantPermission,
    UsersView,
    UsersManage,
    UsersManageOrOpsSettings,
  };
  Kind kind;
  std::vector<std::string> tokens;
  int limit = 0;
};
Guard RateLimit(int perMinute);
Guard RequireSessionBranch();
Guard RequirePermission(std::string token);
Guard RequireAnyPermission(std::vector<std::string> tokens);
Guard RequireRestaurantPermission(std::string token);
Guard RequireUsersView();
Guard RequireUsersManage();
Guard RequireUsersManageOrOpsSettings();

// Who may call a protected row: every signed-in user, or a session for
// which one of the menu entries whose screens use the row is allowed (the
// ids of the web client's menu and capability manifest), or that holds one
// of the tokens of a settings write whose screen is open to everybody.
struct Rights {
  bool declared = false;
  bool open = false;
  std::vector<std::string> menus;
  std::vector<std::string> tokens;
  // A success changes which menu entries sessions are allowed (the
  // installation's activity): every allowed set is computed anew.
  bool changesMenus = false;
  // A document row of one branch: a session bound to a branch (not full
  // access) names no other branch in its query or body, lists only its own,
  // and meets only documents of its branch (the path's document is a row
  // of documentTable, its branch in documentTable + "BranchId").
  bool branchScoped = false;
  std::string documentTable;
  // What the path's document of another branch answers, before anything of
  // the body is looked at: the route's own refusal where it has one (a
  // document another branch hides as not found), else 403
  // "branchScopeMismatch".
  int otherBranchStatus = 403;
  std::string otherBranchCode = "branchScopeMismatch";
  // The path parameter that holds the document's id; empty for the first of
  // ":parentId", ":voucherId" and ":id" (rows below a document whose own id
  // is a child's, such as its attachments, name it).
  std::string documentParam;
  // A document without a branch column of its own: its branch is that of
  // the rows of branchVia.table (their id table + "Id", branch table +
  // "BranchId") its columns name, and it belongs to each such branch.
  struct BranchVia {
    std::string table;
    std::vector<std::string> columns;
    // Two tables away: the columns name rows of throughTable (their id
    // throughTable + "Id"), whose throughColumn names the rows of table.
    std::string throughTable;
    std::string throughColumn;
  };
  std::optional<BranchVia> branchVia;
  // A member of the body that names a document of a branch (a create's
  // admission or episode): a session bound to a branch names none of
  // another branch's. The named row of table (id table + "Id") has its
  // branch in table + "BranchId", or, with a column, in the row of
  // viaTable that its column names.
  struct BodyDocument {
    std::string key;
    std::string table;
    std::string column;
    std::string viaTable;
  };
  std::vector<BodyDocument> bodyDocuments;
};
// Set (true) by the rights stage when the session passed by full access or
// by one of the row's tokens, not only by a menu entry.
inline constexpr const char* kRightsByTokenLocal = "rightsByToken";

Rights OpenToSignedIn();
Rights Menus(std::vector<std::string> menuIDs);
Rights Tokens(std::vector<std::string> tokens);
// The rights, branch-scoped (with the path's document table, when the rows
// have one).
Rights InBranch(Rights rights, std::string documentTable = {});
// InBranch whose document of another branch answers status and code.
Rights InBranchAnswering(Rights rights, std::string documentTable, int status, std::string code);
// The same for a document whose branch is that of the rows its columns
// name in another table (a stock document's warehouses).
Rights InBranchVia(Rights rights, std::string documentTable, std::string viaTable, std::vector<std::string> columns);
// The same two tables away: the document's column names a row of
// throughTable, whose throughColumn names the row of viaTable that has the
// branch (an order of an admission, of its episode's branch).
Rights InBranchThrough(Rights rights, std::string documentTable, std::string column, std::string throughTable,
                       std::string throughColumn, std::string viaTable);
// The rights, branch-scoped, whose body's members name documents of a
// branch.
Rights NamingInBody(Rights rights, std::vector<Rights::BodyDocument> named);

// A module's declaration of rights for many rows at once: the rule of a
// "METHOD /path" key applies to that row only, the rule of a "/path" key to
// the rows of that path and the paths below it (the longest key wins, an
// exact row key before a path key). Reads of a path key follow its
// `reads` when that is declared; writes (every method but GET) never do.
struct RightsRule {
  std::string key;
  Rights rights;
  Rights reads{};
};

// Where a row sits in the normal-mode table.
enum class Layer {
  Public,     // before the login group, answered without a session
  Login,      // the "/auth" group
  Protected,  // behind the protected group's middleware
};

// Places of the setup-mode rows whose owners are not the installation's.
inline constexpr int kSetupBootstrapPlace = 6;
inline constexpr int kSetupConnectionTestPlace = 14;

struct Route {
  Layer layer = Layer::Protected;
  std::string method;
  std::string path;  // relative to /api/v1 (to /api/v1/auth for Login rows)
  http::Handler handler;
  std::vector<Guard> guards;
  // Public rows only: the row's place among the public rows of every
  // subsystem (they are not registered in subsystem order); for setup-mode
  // rows, the place in that table.
  int publicPlace = 0;
  // Answered on the event loop, never queued behind blocking work: only for
  // rows that touch no database and never wait (health).
  bool quick = false;
  // Protected rows of a higher module that belong inside a lower one's
  // area: the row goes just before this row ("METHOD /path") of an earlier
  // module, rows naming the same anchor in their module order.
  std::string before;
  // Who may call the row (protected rows only); an undeclared row takes
  // its module's rules.
  Rights rights{};
  // A row that creates a master's record from a name or a code: the rules
  // that hold its values once among live rows (each made once per database
  // and answered with its refusal), or namesMayRepeat where two live rows of
  // one name are meant to stand.
  std::vector<LiveUnique> unique{};
  bool namesMayRepeat = false;
};

// The row with its live-unique rules declared.
Route withUnique(Route row, std::vector<LiveUnique> rules);
// The row marked as a master whose names may repeat.
Route namesMayRepeat(Route row);

// The rights of a protected row: its own when declared, else the module's
// rule for it; undeclared when no rule covers it.
Rights rightsOf(const std::vector<RightsRule>& rules, const Route& row);

// A step of the start-up schema warm-up; steps of every module run in
// ascending place.
struct WarmupStep {
  int place = 0;
  std::string name;
  EnsureFn run;
};

// A schema routine of the installation tool's full warm-up, by the name
// the tool's fixed order of steps takes it by. It gets the owners' ensures
// of the tables it references, as a handler's Work has them.
struct InstallStep {
  std::string name;
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, const ReferenceEnsures&)> run;
};
// A step that needs no referenced tables.
InstallStep installStep(std::string name, EnsureFn run);

// A suggest-code row of subsystem 1: the path, the coded table, the guards.
struct CodeSuggestion {
  std::string path;
  const PrefixedCodeSpec* codeEntry = nullptr;
  std::vector<Guard> guards;
};
// The owner's schema routine of a coded table, by its table name.
struct CodeEnsure {
  std::string table;
  EnsureFn ensure;
};

using TextSet = std::set<std::string, std::less<>>;
// A table of allowed values that a module's handlers check input against.
struct AllowedValues {
  std::string name;
  const TextSet* values = nullptr;
};

// The owner's ensure of a table that a shared reference check reads (the
// check answers its own "invalid…" code while the table does not exist).
struct ReferenceEnsure {
  std::string check;  // "branch", "warehouse", ...
  EnsureFn ensure;
};

// A check of the heads of requests under a path (relative to /api/v1), made
// before their bodies are read (http::Router::check_heads).
struct HeadCheck {
  std::string prefix;
  http::Router::HeadCheck check;
};

struct Module {
  std::string name;
  int subsystem = 0;
  // Normal mode, in registration order within each layer.
  std::vector<Route> routes;
  // The setup-mode table's rows (no session there).
  std::vector<Route> setupRoutes;
  std::vector<CodeSuggestion> codeSuggestions;
  std::vector<WarmupStep> warmup;
  // Reads a server's start makes in the background, once it listens, on its
  // own database: they fill what the first requests would otherwise read
  // into this process's memory on their road.
  std::vector<WarmupStep> readAhead;
  // The installation tool's steps (never run by the server).
  std::vector<InstallStep> installSteps;
  // In both tables.
  std::vector<HeadCheck> headChecks;
  std::vector<CodeEnsure> codeEnsures;
  std::vector<AllowedValues> allowedValues;
  std::vector<ReferenceEnsure> referenceEnsures;
  // Who may call the module's protected and suggestion rows.
  std::vector<RightsRule> rights;
  // Plugs the module's hooks into the application it is assembled into.
  std::function<void(App&)> plug;
};

}  // namespace qorvan::handler
