#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Writes content to dir/name (creating parent folders) with the given mode and
// returns the file's path.
inline std::string WriteFile(const std::filesystem::path& dir, const std::string& name,
                             const std::string& content, mode_t mode = 0600) {
  std::filesystem::path file = dir / name;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  // chmod after writing: the umask must not decide the mode under test.
  if (::chmod(file.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + file.string());
  return file.string();
}
