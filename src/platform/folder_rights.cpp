/*
 * Hands a folder to a named group by changing the folder's group and mode bits, touching nothing
 * inside it.
 */
#include "platform/folder_rights.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qorvan::platform {
namespace {

class SystemFolderRights final : public FolderRights {
 public:
  std::string grantGroup(const std::string& folder, const std::string& group) override {
    std::vector<char> buf(16384);
    struct group g {};
    struct group* found = nullptr;
    if (::getgrnam_r(group.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found) return "no group " + group;
    struct stat st {};
    // The folder itself, never what a link there points to.
    if (::lstat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    // The uid of -1 leaves the owner as it is.
    if (::lchown(folder.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) return std::strerror(errno);
    // Comes after the change of group, which may clear the set-group-id bit. Existing bits are
    // kept and only added to: 0750 becomes 02770.
    if (::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXG | S_ISGID) != 0) return std::strerror(errno);
    return {};
  }
};

}  // namespace

FolderRights& systemFolderRights() {
  static SystemFolderRights r;
  return r;
}

}  // namespace qorvan::platform
