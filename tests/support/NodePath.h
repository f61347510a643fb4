#pragma once
// A found node's path as the tests spell it.

#include <string>

#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace testsupport {

// The names from below the file-system root down to the node, joined by '/' ("Docs/a.txt");
// the root itself gives "".
inline std::string PathOf(CFileNode* node) {
  std::string path;
  for (CFileNode* n = node; n && n->GetParent(); n = n->GetParent())
    path = std::string(n->GetProperties()->GetName()) + (path.empty() ? "" : "/") + path;
  return path;
}

}  // namespace testsupport
