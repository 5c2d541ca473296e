#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

namespace satview::test {

// An X server of its own (Xvfb, on the display number it picks itself) with
// openbox managing its windows, stopped in the destructor. Programs run
// against it through Run and Start, with DISPLAY set and nothing else of the
// test's environment but PATH.
class TDisplayUnderTest {
 public:
  // The programs the display needs; empty when all are installed.
  static std::string Missing();

  TDisplayUnderTest(int width, int height);

  const std::string& Display() const { return display_; }
  // Environment for a program on this display, with extra on top.
  std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& extra = {}) const;
  ProgramResult Run(const std::vector<std::string>& argv) const;
  // The window ids whose name matches the regular expression.
  std::vector<std::string> Windows(const std::string& namePattern) const;
  std::string Name(const std::string& window) const;
  // The window's client area on the screen: x, y, width, height.
  std::optional<std::vector<int>> Geometry(const std::string& window) const;
  // What the window shows, read back from the server.
  QImage Picture(const std::string& window) const;
  // Keys as xdotool names them ("plus", "alt+Left"), to the window.
  void Keys(const std::string& window, const std::string& keys) const;

  const std::filesystem::path& Scratch() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
};

}  // namespace satview::test
