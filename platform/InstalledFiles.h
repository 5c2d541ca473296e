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

// A module loaded with dlopen and one symbol looked up in it.
struct TModuleSymbol {
  void* Address = nullptr;  // null when any step failed
  // Why Address is null: "the KIND module NAME is not installed", what
  // dlopen said, or "PATH is not a KIND module" (it lacks the symbol).
  std::string Failure;
};

// Loads the first module found among InstalledFileCandidates(fromBinDir,
// inBuild) and looks symbol up in it; kind and name are for the failure. A
// loaded module stays for the life of the process: the libraries behind such
// modules keep process-wide state.
TModuleSymbol LoadModuleSymbol(const std::string& kind, const std::string& name,
                               const std::string& fromBinDir, const std::string& inBuild, const char* symbol);

}  // namespace satview
