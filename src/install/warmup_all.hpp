#pragma once
// The installation tool's full schema warm-up: every table, column, index
// and built-in row the server would make on demand, made at once in one
// main database (and the files database), so that a template copied from
// it works without the server's first requests doing schema work.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"

namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::install {

// The names of the warm-up's fixed steps, in the order they run; each names
// an ensure that its owner declares (a module's installSteps, or this
// tool's own).
const std::vector<std::string_view>& warmupAllStepOrder();

// The steps this tool owns: the journal list, the permission tokens and the
// structural permission mode.
std::vector<handler::InstallStep> installToolSteps();

// What the warm-up runs: the server's start-up steps, the named steps it
// takes by the fixed order, the owners' ensures of referenced tables, and
// the steps that follow the fixed ones (text masters, typed trees, stock
// attachment tables, then the language and message steps).
struct WarmupParts {
  std::vector<handler::WarmupStep> core;
  std::vector<handler::InstallStep> steps;
  std::vector<handler::ReferenceEnsure> references;
  std::vector<handler::InstallStep> after;
};

// The parts as the server's module list and this tool have them.
WarmupParts serverWarmupParts();

// The fixed names no step of parts declares, and the names declared twice.
struct StepNameCheck {
  std::vector<std::string> missing;
  std::vector<std::string> duplicated;
};
StepNameCheck checkWarmupStepNames(const WarmupParts& parts);

// The start-up warm-up, the process's user identity, the fixed steps in
// order, then the steps after them. The first error ends it and is thrown;
// what earlier steps made stays. A fixed name without a step throws
// "warmupStepMissing: <name>" before anything runs.
void WarmupAllSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const WarmupParts& parts);

// The image and file tables of the files database at the path, on a handle
// of its own closed on every way out; a blank path does nothing.
void WarmupFilesSchemas(const core::Context& ctx, const session::PoolSettings& opener, std::string_view filesPath);

}  // namespace qorvan::install
