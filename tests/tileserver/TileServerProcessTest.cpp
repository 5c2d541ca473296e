/*
 * Tests the tile server from two sides: as a running program, and through the functions that parse
 * and describe its command line. The process tests start the executable with stdout and stderr
 * redirected to files in a scratch directory, then poll those files and the child's exit status
 * until a time limit. One of them listens on port 0, reads the real port from the startup banner,
 * fetches a tile and then ends the server with a signal. The option tests call the parser in the
 * test process and start no server; one also compares the help text and the route table with the
 * man page.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/tileserver/TileServerTestSupport.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/ServerOptions.h"
#include "tools/tileserver/TileRoutes.h"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the server
// inherits the environment of the test.
extern char** environ;

namespace {

using namespace tileserver;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory of its own for one test or one run, removed with everything in it at the end of the
// scope. Declare it before the TServerProcess that writes into it: locals are destroyed in reverse
// order, so the server is gone before its output files are deleted.
class TScratchDir {
 public:
  TScratchDir() {
    // mkdtemp overwrites the six trailing X characters in place with a unique suffix, hence the
    // mutable string; path_ is taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "satview-tileserver-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchDir() {
    // The overload taking an error_code reports a failed removal there instead of throwing, which
    // in a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, not an
// error, so callers that need the content must check for that themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server executable run with its output in files; killed and reaped in the
// destructor if it is still running.
class TServerProcess {
 public:
  // Starts the server and returns without waiting for it to be ready; use WaitForOutput or
  // WaitExit for that. Throws if the program cannot be spawned.
  TServerProcess(const TScratchDir& dir, const std::vector<std::string>& args)
      : out_(dir.Path() / "stdout"), err_(dir.Path() / "stderr") {
    std::vector<std::string> argv{SATVIEW_TILESERVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must be complete before they are
    // taken: adding to it later could move the strings. The list has to end in a null pointer.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child, so descriptors 1 and 2 of the test itself stay as they
    // are.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns the error number itself rather than setting errno. When it fails, the
    // throw below leaves the constructor, so the destructor does not run and never signals the
    // pid_ of -1, which kill would take as every process it may signal.
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~TServerProcess() {
    // Once the child has been reaped, the system may give its pid to another process, so it must
    // not be signalled again. The blocking waitpid after SIGKILL leaves no zombie behind.
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when it has not exited normally within the limit.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < giveUp) {
      // With WNOHANG waitpid returns 0 while the child still runs, and the loop tries again after
      // 5 ms.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        // Death by a signal gives -1 just like a timeout, but here the child is already reaped and
        // the destructor leaves it alone.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The child is still running here; it is left to the destructor, or to another call of
    // WaitExit.
    return -1;
  }

  // Waits until stdout holds text; returns what it holds then.
  std::string WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    std::string out;
    // The file is read before the clock is looked at, so it is read at least once even with a
    // limit of zero. After a timeout the text is returned without the wanted part, which is why
    // callers search it again.
    while ((out = Stdout()).find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(5ms);
    return out;
  }

  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }
  pid_t Pid() const { return pid_; }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  // Set when WaitExit has collected the exit status; from then on pid_ must not be used for
  // signals.
  bool reaped_ = false;
};

TEST(TileServerProcess, ServesUntilSignalledThenExitsCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TScratchDir dir;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The test then
    // has to learn the number from the banner.
    TServerProcess server(dir, {"--listen", "127.0.0.1:0", "--log"});
    const std::string banner = "satview-tileserver: listening on http://127.0.0.1:";
    const std::string out = server.WaitForOutput(banner, 10s);
    const size_t at = out.find(banner);
    ASSERT_NE(at, std::string::npos) << out << server.Stderr();
    // The banner text ends just before the port, and atoi stops at the first character that is not
    // a digit. It gives 0 if there is none, which the next check rejects.
    const int port = std::atoi(out.c_str() + at + banner.size());
    ASSERT_GT(port, 0);

    const auto answer =
        tileserver_test::RawExchange(port, tileserver_test::MakeRequest("GET", satview::TileKeyPath("tr")));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(DecodeJpegToRgb(answer.Body).Width, 256);
    // The log is polled because its line need not be in the file yet when the answer arrives. The
    // wait uses a short part of the line, and the search then checks the request line and status
    // together.
    EXPECT_NE(server.WaitForOutput("t=tr 200", 5s).find("GET /kh?n=404&v=9&t=tr 200 "), std::string::npos);

    kill(server.Pid(), signal);
    // Status 0 shows that the server handled the signal and left by itself: if the signal's
    // default action had killed it, WaitExit would return -1.
    EXPECT_EQ(server.WaitExit(10s), 0) << server.Stderr();
  }
}

// Runs the real program once per row and checks both the exit status and a piece of its message.
// The inputs are a text file, a valid JPEG that is 128 x 128 and so not twice as wide as high, a
// path that is never created, and a directory.
TEST(TileServerProcess, RefusesBadArgumentsAndBadImagesAtStart) {
  TScratchDir dir;
  const fs::path text = dir.Path() / "world.txt";
  std::ofstream(text) << "this is not a picture\n";
  const fs::path square = dir.Path() / "square.jpg";
  std::ofstream(square, std::ios::binary) << EncodeRgbAsJpeg(TRgbImage(128, 128), 85);
  const fs::path missing = dir.Path() / "missing.jpg";

  struct Row {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;  // in stderr, or in stdout for a successful run
  } rows[] = {
      {{"--help"}, 0, "--listen ADDR:PORT"},
      // The form satview prints for its own --version.
      {{"--version"}, 0, "satview-tileserver " SATVIEW_VERSION "\n"},
      {{"--max-per-address", "-1"}, 2, "--max-per-address must be a number"},
      {{"--mbtiles-timeout-ms", "50"}, 2, "give it with --mbtiles"},
      {{"--image", missing.string()}, 2, "cannot open image file"},
      {{"--image", text.string()}, 2, "Not a JPEG file"},
      {{"--image", square.string()}, 2, "twice as wide as high"},
      {{"--image", dir.Path().string()}, 2, "bad image file"},
      {{"--listen", "0.0.0.0:0"}, 2, "not a loopback address"},
      {{"--listen", "127.0.0.1"}, 2, "ADDR:PORT"},
      {{"--quality", "0"}, 2, "--quality"},
      {{"--quality"}, 2, "needs a value"},
      {{"--verbose"}, 2, "unknown argument"},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& a : row.Args) trace += a + " ";
    SCOPED_TRACE(trace);
    TScratchDir runDir;
    // Each run begins with a free loopback port, so a row that wrongly starts a server does not
    // take a fixed one. Such a server keeps running, WaitExit gives -1 and the row fails. The
    // row's own arguments follow, so a bad --listen there must be refused even after a good one.
    std::vector<std::string> args{"--listen", "127.0.0.1:0"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    TServerProcess server(runDir, args);
    EXPECT_EQ(server.WaitExit(10s), row.Exit);
    const std::string said = row.Exit == 0 ? server.Stdout() : server.Stderr();
    EXPECT_NE(said.find(row.Says), std::string::npos) << said;
  }
}

// Every option --help lists is an item of the man page's OPTIONS, and the
// man page names no option the program lacks; every route is described.
TEST(ServerOptions, TheManPageDescribesEveryOptionAndRoute) {
  // Collects the option names in a line: two hyphens, then lower-case letters and hyphens. For
  // "--tls-cert FILE" the name runs from 0 to 10, so "--tls-cert" is inserted. A bare "--" adds
  // nothing.
  const auto flagsIn = [](const std::string& line) {
    std::set<std::string> flags;
    for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
      size_t end = at + 2;
      while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-'))
        ++end;
      if (end > at + 2) flags.insert(line.substr(at, end - at));
      // The loop searches on from at + 2, so this makes it resume exactly at the end of the name:
      // with end 10, at becomes 8.
      at = end - 2;
    }
    return flags;
  };
  std::set<std::string> helped;
  std::istringstream usage(UsageText());
  bool inOptions = false;
  for (std::string line; std::getline(usage, line);) {
    if (line == "Options:") inOptions = true;
    // Takes the word after the two-space indent: in "  --log  text" the next space is at 7, so 5
    // characters from position 2 give "--log". Without a later space the length is huge and substr
    // stops at the end of the line.
    if (inOptions && line.rfind("  --", 0) == 0) helped.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  // Guards against a change of the help layout: with an empty set, the loop over helped below
  // would pass without checking anything.
  ASSERT_GT(helped.size(), 10u);
  ASSERT_TRUE(helped.count("--tls-cert") && helped.count("--raster") && helped.count("--help"));

  std::string man = ReadFile(SATVIEW_TILESERVER_MAN);
  ASSERT_FALSE(man.empty());
  // Man page source writes a hyphen as backslash and hyphen, so "\-\-log" becomes "--log" before
  // names are sought. Each replacement shortens the text, so the search may go on from the same
  // place.
  for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
    man.replace(at, 2, "-");
  std::set<std::string> described;
  std::istringstream page(man);
  std::string section;
  bool item = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) section = line;
    if (section == ".SH OPTIONS" && item) {
      const auto flags = flagsIn(line);
      described.insert(flags.begin(), flags.end());
    }
    // Set after the line has been looked at, so item is true just for the line that follows .TP,
    // which holds the item's tag. Options mentioned in the running text of an item therefore do
    // not count as described.
    item = line == ".TP";
  }
  for (const std::string& flag : helped)
    EXPECT_TRUE(described.count(flag)) << flag << " is not in the man page";
  for (const std::string& flag : described) EXPECT_TRUE(helped.count(flag)) << flag << " is not in --help";
  // Font changes may stand in the middle of a route, so they are removed before the routes are
  // sought. Each of the three marks is 3 characters long.
  for (const char* noMarkup : {"\\fI", "\\fP", "\\fB"})
    for (size_t at = man.find(noMarkup); at != std::string::npos; at = man.find(noMarkup, at))
      man.erase(at, 3);
  for (const TTileRoute& route : TileRoutes()) {
    // The part before the first placeholder is compared, since the man page may name placeholders
    // differently. A pattern without a brace is compared whole, because find then returns npos.
    const std::string fixed = route.Pattern.substr(0, route.Pattern.find('{'));
    EXPECT_NE(man.find(fixed), std::string::npos) << route.Pattern;
  }
}

// Calls the parser directly. The rows pair limits with the first value beyond them, such as port
// 65535 accepted and 65536 refused, or a delay of 60000 and 60001. They also fix that brackets are
// stripped from an IPv6 host, "[::1]:9000" giving "::1", and that an option may come before the
// one it depends on, as --resampling before --raster. The files named need not exist for a line to
// be accepted.
TEST(ServerOptions, ParsesTheCommandLine) {
  struct Row {
    std::vector<std::string> Args;
    const char* Error;  // empty: accepted
    std::string Host;
    int Port;
  } rows[] = {
      {{}, "", "127.0.0.1", 8081},
      {{"--listen", "127.0.0.1:0"}, "", "127.0.0.1", 0},
      {{"--listen", "127.1.2.3:65535"}, "", "127.1.2.3", 65535},
      {{"--listen", "localhost:9000"}, "", "localhost", 9000},
      {{"--listen", "[::1]:9000"}, "", "::1", 9000},
      {{"--listen", "0.0.0.0:80", "--public"}, "", "0.0.0.0", 80},
      {{"--public", "--listen", "[::]:80"}, "", "::", 80},
      {{"--listen", "0.0.0.0:80"}, "not a loopback", "", 0},
      {{"--listen", "192.168.1.10:8081"}, "not a loopback", "", 0},
      {{"--listen", "[::]:80"}, "not a loopback", "", 0},
      {{"--listen", "example.org:80"}, "not a loopback", "", 0},
      {{"--listen", "128.0.0.1:80"}, "not a loopback", "", 0},
      {{"--listen", "127.0.0.1:65536"}, "port", "", 0},
      {{"--listen", "127.0.0.1:-1"}, "port", "", 0},
      {{"--listen", "127.0.0.1:"}, "port", "", 0},
      {{"--listen", ":8081"}, "address", "", 0},
      {{"--listen", "::1:8081"}, "brackets", "", 0},
      {{"--listen"}, "needs a value", "", 0},
      {{"--quality", "101"}, "--quality", "", 0},
      {{"--quality", "8x"}, "--quality", "", 0},
      {{"--image", ""}, "--image", "", 0},
      {{"--delay-ms", "60001"}, "--delay-ms must be a number from 0 to 60000", "", 0},
      {{"--delay-ms", "-1"}, "--delay-ms must be a number from 0 to 60000", "", 0},
      {{"--delay-ms", "1e3"}, "--delay-ms must be a number from 0 to 60000", "", 0},
      {{"--delay-ms"}, "needs a value", "", 0},
      {{"--delay-ms", "60000"}, "", "127.0.0.1", 8081},
      {{"--max-age", "604801"}, "--max-age must be a number of seconds from 0 to 604800", "", 0},
      {{"--max-age", "x"}, "--max-age must be a number of seconds from 0 to 604800", "", 0},
      {{"--max-age", "604800"}, "", "127.0.0.1", 8081},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, "", "127.0.0.1", 8081},
      {{"--tls-cert", "c.pem"}, "go together", "", 0},
      {{"--tls-key", "k.pem"}, "go together", "", 0},
      {{"--tls-cert", "", "--tls-key", "k.pem"}, "--tls-cert needs a file name", "", 0},
      {{"--tls-cert", "c.pem", "--tls-key"}, "needs a value", "", 0},
      {{"--image", "w.jpg", "--mbtiles", "t.mbtiles"}, "--image and --mbtiles cannot go together", "", 0},
      {{"--tiles", "d", "--raster", "r.tif"}, "--tiles and --raster cannot go together", "", 0},
      {{"--raster", "r.tif", "--raster", "s.tif"}, "--raster and --raster cannot go together", "", 0},
      {{"--mbtiles", ""}, "--mbtiles needs a file name", "", 0},
      {{"--tiles"}, "needs a value", "", 0},
      {{"--tms"}, "give it with --tiles", "", 0},
      {{"--mbtiles", "t.mbtiles", "--tms"}, "give it with --tiles", "", 0},
      {{"--resampling", "cubic"}, "give it with --raster", "", 0},
      {{"--raster", "r.tif", "--resampling", "lanczos"},
       "--resampling must be nearest, bilinear or cubic",
       "",
       0},
      {{"--raster", "r.tif", "--labels"}, "--labels marks tiles of the world picture only", "", 0},
      {{"--tiles", "d", "--tms"}, "", "127.0.0.1", 8081},
      {{"--resampling", "nearest", "--raster", "r.tif"}, "", "127.0.0.1", 8081},
      {{"--labels", "--image", "w.jpg"}, "", "127.0.0.1", 8081},
      {{"--max-per-address", "100001"}, "--max-per-address must be a number from 0", "", 0},
      {{"--max-per-address", "x"}, "--max-per-address must be a number from 0", "", 0},
      {{"--cache-mb", "65537"}, "--cache-mb must be a number of MiB", "", 0},
      {{"--mbtiles", "t.mbtiles", "--mbtiles-timeout-ms", "0"}, "--mbtiles-timeout-ms must be", "", 0},
      {{"--raster", "r.tif", "--mbtiles-timeout-ms", "50"}, "give it with --mbtiles", "", 0},
      {{"--tiles", "d", "--tile-size", "384"}, "--tile-size must be 256 or 512", "", 0},
      {{"--raster", "r.tif", "--tile-size", "512"}, "give it with --mbtiles or --tiles", "", 0},
      {{"--tiles", "d", "--tile-size", "512"}, "", "127.0.0.1", 8081},
      {{"--scale", "0,255"}, "give it with --raster", "", 0},
      {{"--raster", "r.tif", "--scale", "5,5"}, "--scale wants MIN,MAX", "", 0},
      {{"--raster", "r.tif", "--scale", "0"}, "--scale wants MIN,MAX", "", 0},
      {{"--raster", "r.tif", "--scale", "0,nan"}, "--scale wants MIN,MAX", "", 0},
      {{"--raster", "r.tif", "--scale", "0,1e999"}, "--scale wants MIN,MAX", "", 0},
      {{"--version", "--tms"}, "", "127.0.0.1", 8081},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& a : row.Args) trace += a + " ";
    SCOPED_TRACE(trace);
    // An empty Error means the row must be accepted; Host and Port are compared for those rows
    // alone.
    if (*row.Error) {
      try {
        ParseServerOptions(row.Args);
        // Reached when nothing was thrown. An exception of another type is not caught here, and
        // GoogleTest reports it as a failure of the test.
        ADD_FAILURE() << "accepted";
      } catch (const EUsageError& e) {
        EXPECT_NE(std::string(e.what()).find(row.Error), std::string::npos) << e.what();
      }
    } else {
      const TServerOptions options = ParseServerOptions(row.Args);
      EXPECT_EQ(options.Host, row.Host);
      EXPECT_EQ(options.Port, row.Port);
    }
  }
  // The numeric options, with the first row fixing their defaults. The doubles are compared
  // exactly, which works because -1.5, 4095 and 1000 (written as 1e3) have exact binary forms.
  struct TNewRow {
    std::vector<std::string> Args;
    int MaxPerAddress, CacheMb, TimeoutMs;
    bool ScaleGiven;
    double ScaleMin, ScaleMax;
  } newRows[] = {
      {{}, 32, 256, 2000, false, 0, 0},
      {{"--max-per-address", "0", "--cache-mb", "16"}, 0, 16, 2000, false, 0, 0},
      {{"--mbtiles", "t.mbtiles", "--mbtiles-timeout-ms", "50"}, 32, 256, 50, false, 0, 0},
      {{"--raster", "r.tif", "--scale", "-1.5,4095"}, 32, 256, 2000, true, -1.5, 4095},
      {{"--raster", "r.tif", "--scale", "0,1e3"}, 32, 256, 2000, true, 0, 1000},
  };
  for (const TNewRow& row : newRows) {
    std::string trace;
    for (const auto& a : row.Args) trace += a + " ";
    SCOPED_TRACE(trace);
    const TServerOptions parsed = ParseServerOptions(row.Args);
    EXPECT_EQ(parsed.MaxPerAddress, row.MaxPerAddress);
    EXPECT_EQ(parsed.CacheMb, row.CacheMb);
    EXPECT_EQ(parsed.MbtilesTimeoutMs, row.TimeoutMs);
    EXPECT_EQ(parsed.ScaleGiven, row.ScaleGiven);
    EXPECT_EQ(parsed.ScaleMin, row.ScaleMin);
    EXPECT_EQ(parsed.ScaleMax, row.ScaleMax);
  }
  EXPECT_TRUE(ParseServerOptions({"--version"}).Version);
  const TServerOptions options = ParseServerOptions({"--image", "/tmp/w.jpg", "--quality", "60", "--log"});
  EXPECT_EQ(options.ImagePath, "/tmp/w.jpg");
  EXPECT_EQ(options.Quality, 60);
  EXPECT_TRUE(options.Log);
  EXPECT_TRUE(options.TlsCertFile.empty());
  // The key is given before the certificate to show that their order does not matter and that the
  // two paths are not swapped.
  const TServerOptions tls = ParseServerOptions({"--tls-key", "/tmp/k.pem", "--tls-cert", "/tmp/c.pem"});
  EXPECT_EQ(tls.TlsCertFile, "/tmp/c.pem");
  EXPECT_EQ(tls.TlsKeyFile, "/tmp/k.pem");
  EXPECT_EQ(ParseServerOptions({}).ImagePath, kDefaultWorldImage);
  EXPECT_EQ(ParseServerOptions({}).Quality, 85);
  EXPECT_EQ(ParseServerOptions({}).DelayMs, 0);
  EXPECT_EQ(ParseServerOptions({"--delay-ms", "0"}).DelayMs, 0);
  EXPECT_EQ(ParseServerOptions({"--delay-ms", "60"}).DelayMs, 60);
  EXPECT_EQ(ParseServerOptions({}).MaxAgeSeconds, 0);
  EXPECT_EQ(ParseServerOptions({"--max-age", "3600"}).MaxAgeSeconds, 3600);
  const TServerOptions world = ParseServerOptions({});
  EXPECT_EQ(world.Source, TSourceKind::WorldImage);
  EXPECT_FALSE(world.Labels);
  EXPECT_TRUE(ParseServerOptions({"--labels"}).Labels);
  const TServerOptions folder = ParseServerOptions({"--tiles", "/t", "--tms"});
  EXPECT_EQ(folder.Source, TSourceKind::Folder);
  EXPECT_EQ(folder.SourcePath, "/t");
  EXPECT_TRUE(folder.Tms);
  EXPECT_EQ(ParseServerOptions({"--mbtiles", "/m"}).Source, TSourceKind::Mbtiles);
  // No --resampling is given here, so this fixes bilinear as the default.
  const TServerOptions raster = ParseServerOptions({"--raster", "/r.tif"});
  EXPECT_EQ(raster.Source, TSourceKind::Raster);
  EXPECT_EQ(raster.Resampling, TResampling::Bilinear);
  EXPECT_EQ(ParseServerOptions({"--raster", "/r.tif", "--resampling", "cubic"}).Resampling,
            TResampling::Cubic);
}

}  // namespace
