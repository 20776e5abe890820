#pragma once
// Access rights on folders: a system account's group may read and write a
// folder (the Linux form of a folder access-control entry).
#include <string>

namespace qorvan::platform {

class FolderRights {
 public:
  virtual ~FolderRights() = default;
  // Gives the group read, write and search rights on the folder and sets its
  // set-group-id bit, so files made in it belong to the group too. "" on
  // success, else why not.
  virtual std::string grantGroup(const std::string& folder, const std::string& group) = 0;
};

FolderRights& systemFolderRights();

}  // namespace qorvan::platform
