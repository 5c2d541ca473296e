#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"

extern char** environ;

namespace {

const std::string kPassword = "Zq8-hunter-Pw";
const std::string kPasswordPart = "hunter";

struct TRun {
  int ExitCode = -1;  // -1: did not end by itself in time
  std::string Output;  // stdout and stderr together
};

// Runs the program with the caller's environment minus the settings variables,
// plus extraEnv; waits at most a minute.
TRun RunSatview(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
                const std::filesystem::path& outputFile) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name.starts_with("SATVIEW_") || name == "HOME" || name == "XDG_CONFIG_HOME" ||
        extraEnv.count(name))
      continue;
    envStrings.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{SATVIEW_EXECUTABLE};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  TRun run;
  if (rc != 0) {
    run.Output = std::string("posix_spawn failed: ") + std::strerror(rc);
    return run;
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  std::ifstream in(outputFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.Output += text.str();
  return run;
}

// The password reaches the program in every way it accepts (and on the
// command line, where it is refused); whatever happens, it never shows up in
// what the program writes.
TEST(SatviewSettings, PasswordAppearsInNoOutput) {
  satview::test::TempDir dir;
  const std::string home = dir.Path().string();
  const std::string goodFile = WriteFile(dir.Path(), "good.conf", "ProxyUsername=alice\nProxyPassword=" + kPassword + "\n", 0600);
  const std::string openFile = WriteFile(dir.Path(), "open.conf", "ProxyPassword=" + kPassword + "\n", 0644);
  const std::string noHostFile = WriteFile(dir.Path(), "nohost.conf", "ProxyPassword=" + kPassword + "\n", 0600);
  const std::string closed = std::to_string(satview::test::FreeLoopbackPort());
  const std::string picture = (dir.Path() / "out.png").string();
  const std::vector<std::string> render = {"render", "--preset", "2", "--size", "64x64", "--output", picture};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int ExitCode;
    std::string Shows;
  };
  const std::map<std::string, std::string> base = {{"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}};
  auto env = [&base](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  const TCase cases[] = {
      {"password flag", {"--proxy-password", kPassword}, env({}), 2, "--proxy-password is not accepted"},
      {"joined password flag", {"--proxy-password=" + kPassword}, env({}), 2,
       "--proxy-password is not accepted"},
      {"bad port next to a password", {"--proxy-port", "x"}, env({{"SATVIEW_PROXY_PASSWORD", kPassword}}), 2,
       "--proxy-port: ProxyPort must be a number from 1 to 65535, got 'x'"},
      {"password with CR LF", {}, env({{"SATVIEW_PROXY_PASSWORD", kPassword + "\r\n"}}), 2,
       "SATVIEW_PROXY_PASSWORD: ProxyPassword must not contain control characters"},
      {"password file readable by others", {"--settings", openFile}, env({}), 2,
       openFile + ": holds ProxyPassword but can be read by others; run: chmod 600 " + openFile},
      {"render without a tile server host", with({"--settings", noHostFile}, render), env({}), 2,
       "TileServerHost is not set"},
      {"render through a proxy that is not there",
       with({"--settings", goodFile, "--tile-server-host", "127.0.0.1:" + closed, "--proxy-server",
             "127.0.0.1", "--proxy-port", closed},
            render),
       env({}), 0, "0 drawn"},
      {"render with the password from the environment",
       render,
       env({{"SATVIEW_PROXY_PASSWORD", kPassword}, {"SATVIEW_PROXY_USERNAME", "alice"},
            {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:" + closed}, {"SATVIEW_PROXY_SERVER", "127.0.0.1"},
            {"SATVIEW_PROXY_PORT", closed}}),
       0, "0 drawn"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run = RunSatview(c.Args, c.Env, dir.Path() / "output.txt");
    EXPECT_EQ(c.ExitCode, run.ExitCode) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(c.Shows)) << run.Output;
    EXPECT_EQ(std::string::npos, run.Output.find(kPasswordPart)) << run.Output;
  }
}

}  // namespace
