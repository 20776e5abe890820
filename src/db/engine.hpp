#pragma once
// The end of a process that used the database engine.

namespace qorvan::db {

// Shuts the engine down (every attachment of this process ends) and ends
// the process with code, without running static destructors: the client
// library unloads the embedded engine on a thread of its own, which races
// the library finalizers of a normal exit and can crash it. Call it last,
// after the pools are closed.
[[noreturn]] void shutdownEngineAndExit(int code);

}  // namespace qorvan::db
