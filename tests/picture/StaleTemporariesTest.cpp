// What a killed run left beside its output is removed by the next run that
// writes there, and nothing else is.
#include "picture/StaleTemporaries.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "picture/AtomicFile.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has just ended and been reaped.
pid_t DeadPid() {
  const pid_t child = fork();
  // _exit ends the child without running the atexit handlers or flushing the stdio buffers it
  // copied from the test process.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child stays a zombie that still holds its pid, and a signal
  // probe would still find it.
  waitpid(child, &status, 0);
  return child;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(StaleTemporaries, OnlyTheFilesOfDeadProcessesGoWhenTheNextFileIsMade) {
  TempDir dir;
  const fs::path out = dir.Path() / "out";
  fs::create_directories(out);
  // Lies outside the listed folder, so it adds no name there, and its text shows at the end
  // whether removing went through the link to its target.
  const fs::path elsewhere = dir.Path() / "elsewhere.txt";
  WriteBytes(elsewhere, "keep me");
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(getpid());
  struct Row {
    std::string name;
    bool goes;
    enum { File, Link, Folder } kind = File;
  };
  // Only the first two rows have the full form: the output's name, a dead pid in plain digits and
  // six characters at the end. The others break one part of it, name a live process or are no
  // regular file. The twenty nines exceed even 64 bits, so that pid must be refused and not
  // wrapped into some other number.
  const Row rows[] = {
      {"p.tif.tmp." + dead + ".Ab3xYz", true},
      {"p.tif.tmp." + dead + ".000000", true},
      // pid 1 is always alive, though another user's.
      {"p.tif.tmp.1.Ab3xYz", false},
      {"p.tif.tmp." + self + ".Ab3xYz", false},
      // The form without a pid cannot be told to be stale.
      {"p.tif.tmp.Ab3xYz", false},
      {"q.tif.tmp." + dead + ".Ab3xYz", false},
      {"p.tif.tmp." + dead + ".Ab3x", false},
      {"p.tif.tmp." + dead + ".Ab3xYz.png", false},
      {"p.tif.tmp.-" + dead + ".Ab3xYz", false},
      {"p.tif.tmp." + dead + "x.Ab3xYz", false},
      {"p.tif.tmp.99999999999999999999.Ab3xYz", false},
      {"p.tif.tmp." + dead + ".Link00", false, Row::Link},
      {"p.tif.tmp." + dead + ".Folder", false, Row::Folder},
      {"p.tif", false},
  };
  for (const Row& row : rows) {
    const fs::path path = out / row.name;
    if (row.kind == Row::Link)
      fs::create_symlink(elsewhere, path);
    else if (row.kind == Row::Folder)
      fs::create_directory(path);
    else
      WriteBytes(path, "left by " + row.name);
  }
  {
    // The inner scope destroys the file object before the folder is listed.
    TAtomicFile file((out / "p.tif").string());
    EXPECT_TRUE(fs::path(file.TemporaryPath()).filename().string().starts_with("p.tif.tmp." + self + "."))
        << file.TemporaryPath();
    file.Write("new");
    file.Commit();
  }
  const std::set<std::string> left = NamesIn(out);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(left.count(row.name), row.goes ? 0u : 1u);
  }
  // 14 rows less the 2 that go leave 12 names. The committed p.tif is already a row, so a
  // temporary left by this run would make 13.
  EXPECT_EQ(left.size(), std::size(rows) - 2);
  EXPECT_EQ(ReadBytes(out / "p.tif"), "new");
  EXPECT_EQ(ReadBytes(elsewhere), "keep me");
}

TEST(StaleTemporaries, ALiveProcessIsToldFromADeadOne) {
  EXPECT_TRUE(ProcessMayBeAlive(getpid()));
  // For an ordinary user a signal probe of pid 1 fails with EPERM, not ESRCH, and that must still
  // count as alive.
  EXPECT_TRUE(ProcessMayBeAlive(1));
  EXPECT_FALSE(ProcessMayBeAlive(DeadPid()));
  EXPECT_EQ(TemporaryTemplate("/a/p.tif", 4711), "/a/p.tif.tmp.4711.XXXXXX");
}

}  // namespace
}  // namespace satview::test
