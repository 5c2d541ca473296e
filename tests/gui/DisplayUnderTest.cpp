/*
 * Brings up a private X server and a window manager as child processes, then drives and inspects
 * windows there by running command-line X tools and parsing what they print. The constructor
 * depends on its order: the server has to report its display number before openbox can be pointed
 * at it, and the object is ready only once openbox has announced itself on the root window. After
 * that the window queries and key presses all go through Run, which supplies the environment and
 * the scratch folder shared with the logs and the picture file.
 */
#include "tests/gui/DisplayUnderTest.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace satview::test {

namespace {

std::string Slurp(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so a log not created yet looks like one
  // without output.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for done, checking every 50 ms, up to limit: the X server and the
// window manager start at their own pace.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so done runs at least once, and once more after a
  // sleep that crossed the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

std::string TDisplayUnderTest::Missing() {
  std::string missing;
  for (const char* program : {"Xvfb", "openbox", "xdotool", "xwd", "xwdtopnm", "xprop", "xwininfo"})
    if (FindInPath(program).empty()) missing += std::string(missing.empty() ? "" : ", ") + program;
  return missing;
}

TDisplayUnderTest::TDisplayUnderTest(int width, int height) {
  const std::filesystem::path serverLog = dir_.Path() / "xvfb.log";
  // -displayfd: the server picks a free display number and writes it to
  // standard output once it accepts clients; no number is guessed.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{FindInPath("Xvfb"), "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                               "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"},
      serverLog);
  // The newline is part of the match, so a half-written number is not taken: "12" has to wait for
  // the rest of "123\n".
  const std::regex number(R"((^|\n)(\d+)\n)");
  std::smatch match;
  std::string log;
  if (!WaitFor(
          [&] {
            // match keeps iterators into log, so log lives outside the lambda. A server that exits
            // also ends the wait, but leaves match empty, which leads to the throw.
            log = Slurp(serverLog);
            return std::regex_search(log, match, number) || !server_->Running();
          },
          std::chrono::seconds(30)) ||
      match.empty())
    throw std::runtime_error("Xvfb did not start: " + log);
  display_ = ":" + match[2].str();
  manager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "-i", "DISPLAY=" + display_, "HOME=" + dir_.Path().string(),
                               FindInPath("openbox"), "--sm-disable"},
      dir_.Path() / "openbox.log");
  if (!WaitFor(
          [&] {
            // A window manager sets this property on the root window when it takes over; until
            // then xprop prints no window id.
            return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                   std::string::npos;
          },
          std::chrono::seconds(30)))
    throw std::runtime_error("openbox did not start: " + Slurp(dir_.Path() / "openbox.log"));
}

std::map<std::string, std::string> TDisplayUnderTest::Environment(
    const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env = {{"DISPLAY", display_}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

ProgramResult TDisplayUnderTest::Run(const std::vector<std::string>& argv) const {
  std::vector<std::string> resolved = argv;
  // Only a bare name is looked up; one with a slash is run as given.
  if (!resolved.empty() && resolved[0].find('/') == std::string::npos) resolved[0] = FindInPath(resolved[0]);
  return RunProgram(resolved, Environment(), dir_.Path());
}

std::vector<std::string> TDisplayUnderTest::Windows(const std::string& namePattern) const {
  std::vector<std::string> ids;
  std::istringstream lines(Run({"xdotool", "search", "--onlyvisible", "--name", namePattern}).out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

std::string TDisplayUnderTest::Name(const std::string& window) const {
  std::string name = Run({"xdotool", "getwindowname", window}).out;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::optional<std::vector<int>> TDisplayUnderTest::Geometry(const std::string& window) const {
  const std::string info = Run({"xwininfo", "-id", window}).out;
  std::vector<int> values;
  for (const char* key : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
    const size_t at = info.find(key);
    if (at == std::string::npos) return std::nullopt;
    // stoi skips the blanks after the label and stops at the line's end.
    values.push_back(std::stoi(info.substr(at + std::string(key).size())));
  }
  return values;
}

QImage TDisplayUnderTest::Picture(const std::string& window) const {
  const std::filesystem::path file = dir_.Path() / "window.ppm";
  // The window and file go in as $0 and $1, so the shell needs no quoting of them. The pipeline's
  // status is that of xwdtopnm.
  const ProgramResult r =
      Run({"/bin/sh", "-c", "xwd -silent -id \"$0\" | xwdtopnm > \"$1\" 2>/dev/null", window, file.string()});
  if (r.status != 0) return QImage();
  return QImage(QString::fromStdString(file.string()), "PPM");
}

void TDisplayUnderTest::Keys(const std::string& window, const std::string& keys) const {
  // The key command names no window and goes to the one in focus, so activation has to be finished
  // first.
  Run({"xdotool", "windowactivate", "--sync", window});
  Run({"xdotool", "key", "--clearmodifiers", keys});
}

}  // namespace satview::test
