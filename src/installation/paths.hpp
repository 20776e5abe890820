#pragma once
// Lexical path operations and small file probes that the installation code
// shares. Paths are plain text with "/" as the separator; cleaning follows
// the usual lexical rules (no file system access).
#include <optional>
#include <string>
#include <string_view>

namespace qorvan::setup::paths {

// The shared text helpers (Unicode case), as owned strings; trimming is
// core::text::trimmed.
std::string lower(std::string_view s);
bool equal_fold(std::string_view a, std::string_view b);

// Shortest equivalent path: repeated and trailing "/" dropped, "." and ".."
// resolved lexically. "" becomes ".".
std::string clean(std::string_view p);
// The folder part, cleaned: "/a/b" -> "/a", "b" -> ".", "/" -> "/".
std::string dir(std::string_view p);
// The last element, trailing "/" ignored: "" -> ".", "/" -> "/".
std::string base(std::string_view p);
// Joins the non-empty parts with "/" and cleans; all empty gives "".
std::string join(std::string_view a, std::string_view b);
// Absolute and cleaned against the working folder. Throws core::Error when
// the working folder cannot be read.
std::string abs(std::string_view p);
// abs, or "" when it fails.
std::string abs_or_empty(std::string_view p);

// The absolute path with "..", "." and symbolic links resolved on disk; ""
// when it does not exist or cannot be resolved.
std::string real(const std::string& p);

// The path exists and is not a folder (symbolic links followed). A path that
// cannot be inspected counts as absent.
bool file_exists(const std::string& p);
// The path exists as anything.
bool exists(const std::string& p);
bool is_dir(const std::string& p);

// The path as the file system resolves it: absolute, cleaned, links
// resolved ("\\" read as "/"); a missing tail is appended to its deepest
// existing folder. "" when nothing of it can be resolved.
std::string resolved(std::string_view p);
// resolved of given, a relative one taken under folder (never the working
// folder). "" when given is blank or nothing of it can be resolved.
std::string resolved_under(std::string_view folder, std::string_view given);
// file lies strictly inside folder (both resolved, compared byte for byte).
bool inside(const std::string& file, const std::string& folder);

// path relative to folder when it lies inside it (both cleaned, no file
// system access), "" otherwise: how a reply names a file of the
// installation without telling the machine's folders.
std::string relative_inside(std::string_view path, std::string_view folder);

// Creates the folder and its missing parents (0755); throws core::Error.
void mkdir_all(const std::string& folder);
// Replaces the file with text, owner only (0600): written beside it,
// synced and renamed over it, so a reader or a crash finds the old file or
// the new one, never a part of either. Throws core::Error naming the step.
void replace_private_file(const std::string& path, std::string_view text);

// Folder of the running program, "" when it cannot be found.
const std::string& program_dir();

}  // namespace qorvan::setup::paths
