#pragma once

#include <string>
#include <vector>

namespace satview {

// Where a file that is installed beside the programs (a module, a helper
// program) may be, first found wins: at fromBinDir, a path relative to the
// folder of the running program (the install rules put it there), then at
// inBuild, where the build tree made it, for the programs and tests run from
// there.
std::vector<std::string> InstalledFileCandidates(const std::string& fromBinDir, const std::string& inBuild);

}  // namespace satview
