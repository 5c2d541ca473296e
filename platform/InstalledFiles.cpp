/*
 * Turns an install path and a build path into one loaded symbol: candidates are tried in order,
 * and the first readable one settles the result, success or failure.
 */
#include "platform/InstalledFiles.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace satview {

std::vector<std::string> InstalledFileCandidates(const std::string& fromBinDir, const std::string& inBuild) {
  std::vector<std::string> candidates;
  char self[PATH_MAX];
  // readlink adds no terminating null, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string folder(self, static_cast<size_t>(n));
    // Keeps the slash: /opt/bin/app becomes /opt/bin/, ready for the relative path.
    folder.erase(folder.rfind('/') + 1);
    candidates.push_back(folder + fromBinDir);
  }
  candidates.push_back(inBuild);
  return candidates;
}

TModuleSymbol LoadModuleSymbol(const std::string& kind, const std::string& name,
                               const std::string& fromBinDir, const std::string& inBuild,
                               const char* symbol) {
  TModuleSymbol found;
  for (const std::string& path : InstalledFileCandidates(fromBinDir, inBuild)) {
    if (::access(path.c_str(), R_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // dlerror clears its text when read, so one call serves both test and message.
      const char* error = ::dlerror();
      found.Failure = error != nullptr ? error : path;
      return found;
    }
    found.Address = ::dlsym(module, symbol);
    if (found.Address == nullptr) found.Failure = path + " is not a " + kind + " module";
    return found;
  }
  found.Failure = "the " + kind + " module " + name + " is not installed";
  return found;
}

}  // namespace satview
