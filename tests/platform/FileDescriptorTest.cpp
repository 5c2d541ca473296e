/*
 * Checks when a descriptor's owner closes it, by asking the kernel about the raw number instead of
 * trusting the owner. Each row's function builds owners from two raw descriptors and tests what
 * must hold while they live. The loop then compares both descriptors with the row's two flags,
 * once those owners are destroyed, and closes what is left.
 */
#include "base/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

using namespace satview;

namespace {

// F_GETFD changes nothing, and errno is read only after a failure, so an older value cannot
// mislead.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Each row works on the two ends of a fresh pipe; every owner it makes is gone
// when it returns, so what is still open then was released or never owned.
TEST(FileDescriptor, EveryDescriptorIsClosedExactlyByItsLastOwner) {
  const struct {
    const char* name;
    std::function<void(int a, int b)> act;
    bool a_open_after;
    bool b_open_after;
  } rows[] = {
      {"destruction closes", [](int a, int) { TFileDescriptor owner(a); }, false, true},
      {"an empty owner closes nothing",
       [](int, int) {
         TFileDescriptor owner;
         EXPECT_FALSE(owner.Valid());
       },
       true, true},
      {"move construction hands on",
       [](int a, int) {
         // Outlives the inner block, so both moved-from owners are destroyed while the descriptor
         // must stay open.
         TFileDescriptor target;
         {
           TFileDescriptor source(a);
           TFileDescriptor moved(std::move(source));
           EXPECT_EQ(source.Get(), -1);
           EXPECT_EQ(moved.Get(), a);
           target = std::move(moved);
         }
         EXPECT_TRUE(IsOpen(a)) << "a moved-from owner closed what it handed on";
         EXPECT_EQ(target.Get(), a);
       },
       false, true},
      {"move assignment closes what the target owned",
       [](int a, int b) {
         TFileDescriptor source(a);
         TFileDescriptor target(b);
         target = std::move(source);
         // Checked here because the flags, read after both owners are gone, could not tell closing
         // at the assignment from closing at destruction.
         EXPECT_FALSE(IsOpen(b));
         EXPECT_TRUE(IsOpen(a));
         EXPECT_EQ(target.Get(), a);
         EXPECT_EQ(source.Get(), -1);
       },
       false, false},
      {"self move assignment keeps the descriptor",
       [](int a, int) {
         TFileDescriptor owner(a);
         TFileDescriptor& same = owner;
         // An assignment that closed its old descriptor before taking the source's would lose it
         // here.
         owner = std::move(same);
         EXPECT_EQ(owner.Get(), a);
         EXPECT_TRUE(IsOpen(a));
       },
       false, true},
      {"release gives up without closing",
       [](int a, int) {
         TFileDescriptor owner(a);
         EXPECT_EQ(owner.Release(), a);
         EXPECT_FALSE(owner.Valid());
       },
       true, true},
      {"reset closes the old and owns the new",
       [](int a, int b) {
         TFileDescriptor owner(a);
         // The owner now holds b, so b is open here yet closed after the return: both flags are
         // false.
         owner.Reset(b);
         EXPECT_FALSE(IsOpen(a));
         EXPECT_TRUE(IsOpen(b));
       },
       false, false},
      {"reset to nothing closes",
       [](int a, int) {
         TFileDescriptor owner(a);
         owner.Reset();
         EXPECT_FALSE(IsOpen(a));
         EXPECT_EQ(owner.Get(), -1);
       },
       false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    row.act(ends[0], ends[1]);
    EXPECT_EQ(IsOpen(ends[0]), row.a_open_after);
    EXPECT_EQ(IsOpen(ends[1]), row.b_open_after);
    // Closes what a row gave up or never owned, such as both ends after the empty owner, so that
    // rows do not pile up open descriptors.
    for (int fd : ends)
      if (IsOpen(fd)) ::close(fd);
  }
}

}  // namespace
