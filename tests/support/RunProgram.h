#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace satview::test {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program with exactly the given environment, its standard input from
// /dev/null and its output captured through files in `scratch`. It is killed
// when it has not ended within a minute.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& scratch);

// The same, with standard error on the slave side of a new pseudo-terminal
// (standard output still a file); err holds what the terminal received.
ProgramResult RunProgramWithTerminal(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& scratch);

}  // namespace satview::test
