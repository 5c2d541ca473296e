#include "platform/InstalledFiles.h"

#include <unistd.h>

#include <climits>

namespace satview {

std::vector<std::string> InstalledFileCandidates(const std::string& fromBinDir, const std::string& inBuild) {
  std::vector<std::string> candidates;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string folder(self, static_cast<size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    candidates.push_back(folder + fromBinDir);
  }
  candidates.push_back(inBuild);
  return candidates;
}

}  // namespace satview
