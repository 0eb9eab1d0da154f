// The library's own resolution of a path: component by component, the answer
// and the failures the system's lookup gives, with no limit on the input's
// length and 40 links in all. Where the tests run on glibc, its realpath(3)
// gives the same answer for every case. Built twice: with the host's answers
// (search_*), where the system names most files at once, and with the
// portable ones (search_portable_*), where the library walks every path.
#include "search/relocate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "failing_alloc.h"
#include "host.h"
#include "saved_state.h"

namespace {

using search_test::Owned;
using search_test::SavedCwd;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The "error: " prefix keeps failure text apart from any resolved path, which starts with a slash,
// so one string comparison covers both outcomes.
std::string failure(int err) { return std::string("error: ") + std::strerror(err); }

// The outcome of one resolution: the path, or the error's text.
std::string outcome(char* resolved, int err) {
  // err arrives by value, so nothing done here with the resolved string can change the error that
  // gets reported.
  Owned owned(resolved);
  return owned.null() ? failure(err) : owned.str();
}

std::string resolved_by_library(const std::string& in) {
  // Clearing errno first keeps a stale error from an earlier call out of the outcome, and it is
  // read right after the call, before anything else can overwrite it.
  errno = 0;
  char* got = resolved_path_dup(in.c_str());
  return outcome(got, errno);
}

struct resolve_case {
  const char* label;
  std::string in;
  std::string want;  // a path, or failure() of the error
};

class ResolvePath : public ::testing::Test {
 protected:
  scratch_dir s;
  std::string root = s.path();
  // Below the root, a directory whose name is longer than 1200 bytes.
  std::string deep = "dir" + repeat("/" + std::string(100, 'd'), 12);

  void SetUp() override {
    s.file("dir/file", 0644);
    s.file(deep + "/file", 0644);
    // Names of two bytes that begin or end with a dot, and are no '..'.
    s.file("dir/.a/b./file", 0644);
    s.dir("dir/sub");
    s.link("abs", root + "/dir");
    s.link("rel", "dir");
    s.link("dir/sub/up", "..");
    s.link("lnsub", "dir/sub");
    s.link("twice", "rel");
    s.link("tofile", "dir/file");
    s.link("loop_a", "loop_b");
    s.link("loop_b", "loop_a");
    s.link("self", "self");
    s.link("dangling", "nowhere");
    s.link("root", "/");
    s.link_chain("c", "l", 40, "../dir/file");
    s.link_chain("c", "m", 41, "../dir/file");
    s.link_chain("c", "d", 20, "../dir");
    // Texts that fill a first block of 256 bytes but for its NUL, fill it
    // whole, and overflow it.
    s.link("long255", "dir//" + repeat("./", 123) + "file");
    s.link("long256", "dir/" + repeat("./", 124) + "file");
    s.link("long1000", "dir/" + repeat("./", 496) + "file");
  }

  // Every case compared with the expected outcome and, on glibc, with what
  // realpath(3) says of it.
  void check(const std::vector<resolve_case>& cases) {
    for (const resolve_case& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(resolved_by_library(c.in), c.want);
#ifdef __GLIBC__
      // errno is cleared again so that the system's outcome cannot pick up an error left by the
      // library's call.
      errno = 0;
      char* system = realpath(c.in.c_str(), nullptr);
      const std::string by_system = outcome(system, errno);
      EXPECT_EQ(resolved_by_library(c.in), by_system) << "glibc's realpath(3)";
#endif
    }
  }
};

TEST_F(ResolvePath, AbsolutePathsAsTheSystemResolvesThem) {
  const std::string r = root;
  const std::string parent_of_root = r.substr(0, r.rfind('/'));
  check({
      {"plain file", r + "/dir/file", r + "/dir/file"},
      {"directory with a final slash", r + "/dir/", r + "/dir"},
      {"slashes folded", r + "//dir///sub//", r + "/dir/sub"},
      {"dots", r + "/dir/./sub/../file", r + "/dir/file"},
      {"absolute link", r + "/abs/file", r + "/dir/file"},
      {"relative link", r + "/rel/sub", r + "/dir/sub"},
      {"link to a link", r + "/twice/file", r + "/dir/file"},
      {"link to a file", r + "/tofile", r + "/dir/file"},
      {"link to a directory with a final slash", r + "/rel/", r + "/dir"},
      {"'..' after a link leaves where the link leads", r + "/lnsub/../file", r + "/dir/file"},
      {"link to '..'", r + "/dir/sub/up/file", r + "/dir/file"},
      {"link text of 255 bytes", r + "/long255", r + "/dir/file"},
      {"link text of 256 bytes", r + "/long256", r + "/dir/file"},
      {"link text of 1000 bytes", r + "/long1000", r + "/dir/file"},
      {"names of two bytes with a dot", r + "/dir/.a/b./file", r + "/dir/.a/b./file"},
      {"longer than a first block", r + "/" + deep + "/file", r + "/" + deep + "/file"},
      {"link to the root", r + "/root", "/"},
      {"link to the root and on", r + "/root" + r + "/dir/file", r + "/dir/file"},
      {"the root", "/", "/"},
      {"above the root", "/../..//.", "/"},
      {"'..' to the parent", r + "/..", parent_of_root},
      {"chain of 40 links", r + "/c/l1", r + "/dir/file"},
      {"chain of 41 links", r + "/c/m1", failure(ELOOP)},
      {"40 links over two chains", r + "/c/d1/../c/d1/file", r + "/dir/file"},
      {"41 links over three chains", r + "/c/d1/../c/d1/../rel/file", failure(ELOOP)},
      {"loop", r + "/loop_a", failure(ELOOP)},
      {"link to itself", r + "/self/x", failure(ELOOP)},
      {"dangling link", r + "/dangling", failure(ENOENT)},
      {"missing last component", r + "/dir/none", failure(ENOENT)},
      {"missing component in the middle", r + "/none/file", failure(ENOENT)},
      {"'..' after a missing component", r + "/none/..", failure(ENOENT)},
      {"file in the middle", r + "/dir/file/x", failure(ENOTDIR)},
      {"file with a final slash", r + "/dir/file/", failure(ENOTDIR)},
      {"file then '.'", r + "/dir/file/.", failure(ENOTDIR)},
      {"file then '..'", r + "/dir/file/../file", failure(ENOTDIR)},
      {"file then a final '..'", r + "/dir/file/..", failure(ENOTDIR)},
      {"link to a file with a final slash", r + "/tofile/", failure(ENOTDIR)},
      {"name longer than the system takes", r + "/" + std::string(NAME_MAX + 1, 'n'),
       failure(ENAMETOOLONG)},
      {"empty", "", failure(ENOENT)},
  });
}

// The input has no length limit: only what is resolved so far is handed to
// the system, and '..' keeps that short.
TEST_F(ResolvePath, InputLongerThanPathMax) {
  const std::string r = root;
  // With a PATH_MAX of 4096 this is 1375 pieces of 3 bytes, 4125 in all; the detours below are 465
  // pieces of 9 bytes, 4185 in all. The extra ten pieces make up for the remainder the division
  // drops.
  const std::string climbs = repeat("/..", PATH_MAX / 3 + 10);
  const std::string detours = repeat("/sub/./..", PATH_MAX / 9 + 10);
  ASSERT_GT(climbs.size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_GT(detours.size(), static_cast<std::size_t>(PATH_MAX));
  // Going down "/sub/up" follows one link and lands in dir again, so the repeat count is also the
  // link count: 40 rounds still resolve and 41 fail, however short the resolved part stays.
  check({
      {"climbs above the root", climbs + r + "/dir/file", r + "/dir/file"},
      {"detours down and up", r + "/dir" + detours + "/file", r + "/dir/file"},
      {"detours through 40 links", r + "/dir" + repeat("/sub/up", 40) + "/file", r + "/dir/file"},
      {"detours through more links than allowed", r + "/dir" + repeat("/sub/up", 41) + "/file",
       failure(ELOOP)},
      {"then a missing component", climbs + r + "/dir/none", failure(ENOENT)},
  });
}

// A tree far deeper than the directories the walk holds open lie apart:
// links inside it that climb out of it, lead back to the root or into it
// again, and '..' steps back above where it looks names up from.
class ResolveDeepPath : public ResolvePath {
 protected:
  static constexpr int levels = 48;
  std::string level(int n) const {
    std::string rel = "deep";
    for (int i = 0; i < n; ++i) rel += "/component-" + std::to_string(i);
    return rel;
  }
  void SetUp() override {
    ResolvePath::SetUp();
    s.file(level(levels) + "/bottom", 0644);
    s.file(level(levels / 2) + "/middle", 0644);
    s.link(level(levels) + "/climb", repeat("../", levels / 2) + "middle");
    s.link(level(levels) + "/far_up", repeat("../", levels + 1) + "rel");
    s.link(level(levels) + "/to_root_dir", root + "/dir");
    s.link("into_deep", level(levels));
    s.link(level(levels) + "/climb_dir", repeat("../", levels / 2));
    s.link(level(levels / 2) + "/down_again",
           "../../" + level(levels).substr(level(levels / 2 - 2).size() + 1));
  }
};

TEST_F(ResolveDeepPath, LinksAndClimbsFarBelowTheRoot) {
  const std::string r = root;
  const std::string bottom = r + "/" + level(levels);
  const std::string middle = r + "/" + level(levels / 2);
  check({
      {"the deep file itself", bottom + "/bottom", bottom + "/bottom"},
      {"through a link into the depth", r + "/into_deep/bottom", bottom + "/bottom"},
      {"a relative link climbing half way", bottom + "/climb", middle + "/middle"},
      {"a relative link climbing out of the tree", bottom + "/far_up/sub", r + "/dir/sub"},
      {"an absolute link from the depth", bottom + "/to_root_dir/file", r + "/dir/file"},
      {"'..' all the way back", bottom + repeat("/..", levels + 1) + "/dir/file", r + "/dir/file"},
      {"'..' up to the root and down again",
       bottom + repeat("/..", static_cast<int>(std::count(bottom.begin(), bottom.end(), '/')) + 1) +
           r + "/dir/file",
       r + "/dir/file"},
      {"down, up and down again", r + "/into_deep/climb_dir/down_again/bottom", bottom + "/bottom"},
      {"a file then '..'", r + "/into_deep/climb/../middle", failure(ENOTDIR)},
      {"a missing name at the bottom", r + "/into_deep/none", failure(ENOENT)},
      {"a file in the way at the bottom", r + "/into_deep/bottom/x", failure(ENOTDIR)},
  });
}

// What the walk holds open it gives back, whatever the outcome.
TEST_F(ResolveDeepPath, LeavesNoDescriptorOpen) {
  const std::vector<int> before = open_descriptors();
  for (const std::string& in : {root + "/into_deep/climb", root + "/into_deep/none",
                                root + "/into_deep/bottom/x", root + "/c/m1"}) {
    Owned(resolved_path_dup(in.c_str()));
    EXPECT_EQ(open_descriptors(), before) << in;
  }
}

// With no descriptor to spare, no directory can be held open: the walk goes by
// the text alone and gives the same answers.
TEST_F(ResolveDeepPath, SameAnswersWithNoDescriptorToSpare) {
  const std::string r = root;
  const std::vector<std::string> ins = {r + "/into_deep/climb", r + "/into_deep/far_up/sub",
                                        r + "/into_deep/bottom" + repeat("/..", 3) + "/none",
                                        r + "/into_deep/to_root_dir/file"};
  std::string expected;
  for (const std::string& in : ins) expected += resolved_by_library(in) + "\n";
  const child_outcome outcome = run_child([&] {
    // The limit bounds the numbers: every one below the highest in use is
    // then filled. Numbers beyond the limit in force are none of ours (a
    // checker's such as valgrind's).
    struct rlimit now;
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) return;
    rlim_t end = 0;
    for (int fd : open_descriptors()) {
      if (static_cast<rlim_t>(fd) < now.rlim_cur) end = static_cast<rlim_t>(fd) + 1;
    }
    const struct rlimit none_left = {end, now.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &none_left) != 0) {
      std::printf("the limit could not be set\n");
      return;
    }
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    for (const std::string& in : ins) std::printf("%s\n", resolved_by_library(in).c_str());
    std::fflush(stdout);
  });
  EXPECT_EQ(describe_status(outcome.wait_status), "exit 0");
  EXPECT_EQ(outcome.out, expected);
}

// With descriptor 0 closed, a directory the walk holds open may get it: 0 is
// held and given back like any other number, and nothing stays open. The
// climbs out of the depth hand 0 on from a held directory to its parent.
TEST_F(ResolveDeepPath, DescriptorZeroIsHeldAndGivenBackLikeAnyOther) {
  const std::string r = root;
  const std::string bottom = r + "/" + level(levels);
  const std::vector<std::string> ins = {bottom + "/bottom", r + "/into_deep/climb",
                                        bottom + repeat("/..", levels / 2) + "/middle",
                                        r + "/into_deep" + repeat("/..", levels / 2) + "/none"};
  std::string expected;
  for (const std::string& in : ins) expected += resolved_by_library(in) + "\n";
  const child_outcome outcome = run_child([&] {
    close(0);
    for (const std::string& in : ins) {
      std::printf("%s\n", resolved_by_library(in).c_str());
      if (fcntl(0, F_GETFD) != -1) std::printf("descriptor 0 left open\n");
    }
    std::fflush(stdout);
  });
  EXPECT_EQ(describe_status(outcome.wait_status), "exit 0");
  EXPECT_EQ(outcome.out, expected);
}

// The limit falls where the system's lookup puts it: a path of PATH_MAX - 1
// bytes resolves, one of PATH_MAX does not; so too a directory's name with the
// '/' behind it that asks for a directory.
TEST_F(ResolvePath, PathsAtTheSystemsLimit) {
  // Names of 200 bytes down to a directory `base` from which names of 53 to
  // 255 bytes reach the limit.
  const std::string name(200, 'n');
  const std::size_t limit = PATH_MAX;
  std::string base = root;
  while (base.size() + 1 + name.size() <= limit - 56) {
    base += "/" + name;
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0) << base;
  }
  const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The path of the entry `letter` of base that is `length` bytes long.
  const auto entry = [&](char letter, std::size_t length) {
    return std::make_pair(std::string(length - base.size() - 1, letter),
                          base + "/" + std::string(length - base.size() - 1, letter));
  };
  const auto [dir_name, dir] = entry('d', limit - 2);
  const auto [last_dir_name, last_dir] = entry('e', limit - 1);
  const auto [last_file_name, last_file] = entry('f', limit - 1);
  const auto [over_name, over] = entry('g', limit);
  ASSERT_EQ(mkdirat(fd, dir_name.c_str(), 0755), 0);
  ASSERT_EQ(mkdirat(fd, last_dir_name.c_str(), 0755), 0);
  for (const std::string& file : {last_file_name, over_name}) {
    const int made = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0);
    close(made);
  }
  check({
      {"a directory of PATH_MAX - 2 bytes with its '/'", dir + "/", dir},
      {"a directory of PATH_MAX - 1 bytes", last_dir, last_dir},
      {"a directory of PATH_MAX - 1 bytes with its '/'", last_dir + "/", failure(ENAMETOOLONG)},
      {"a file of PATH_MAX - 1 bytes", last_file, last_file},
      {"a file of PATH_MAX bytes", over, failure(ENAMETOOLONG)},
  });
  // Not by its whole path, which the system refuses.
  EXPECT_EQ(unlinkat(fd, over_name.c_str(), 0), 0);
  close(fd);
}

// A resolved prefix longer than the system takes is refused as a lookup by the
// whole text refuses it, although the walk hands the system only its last
// names: the answer would be a path nobody could open.
TEST(ResolveLongPath, ResolvedPrefixBeyondPathMaxIsTooLong) {
  scratch_dir s;
  const std::string name(200, 'n');
  std::string deep = s.path();
  int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int made = 0;
  while (deep.size() <= static_cast<std::size_t>(PATH_MAX) + 2 * name.size()) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deep += "/" + name;
    ++made;
  }
  close(fd);
  const std::string short_enough = deep.substr(0, deep.find('/', PATH_MAX - 2 * name.size()));
  EXPECT_EQ(resolved_by_library(short_enough), short_enough);
  EXPECT_EQ(resolved_by_library(deep), failure(ENAMETOOLONG));
  EXPECT_EQ(resolved_by_library(deep + "/.."), failure(ENAMETOOLONG));

  // Taken down from the bottom by names relative to each directory: the
  // deepest cannot be reached by their whole paths.
  for (; made > 0; --made) {
    std::string above = s.path();
    fd = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 1; i < made; ++i) {
      const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    ASSERT_EQ(unlinkat(fd, name.c_str(), AT_REMOVEDIR), 0);
    close(fd);
  }
}

// Links of /proc that lead to files with no path: a pipe's, and that of a
// file removed while open, which reads "<its old path> (deleted)". Neither is
// a path the system could open by its text, so neither is an answer; a live
// file's link gives its path.
TEST(ResolveProcLinks, LinksToFilesWithoutAPathLeadNowhere) {
  SKIP_WITHOUT(lacks_proc());
  scratch_dir s;
  const std::string kept = s.file("kept", 0644);
  const std::string removed = s.file("removed", 0644);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int kept_fd = open(kept.c_str(), O_RDONLY | O_CLOEXEC);
  const int removed_fd = open(removed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept_fd, 0);
  ASSERT_GE(removed_fd, 0);
  ASSERT_EQ(unlink(removed.c_str()), 0);
  const auto fd_link = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  EXPECT_EQ(resolved_by_library(fd_link(kept_fd)), kept);
  EXPECT_EQ(resolved_by_library(fd_link(removed_fd)), failure(ENOENT));
  EXPECT_EQ(resolved_by_library(fd_link(ends[0])), failure(ENOENT));
  close(kept_fd);
  close(removed_fd);
  close(ends[0]);
  close(ends[1]);
}

// Every text the resolution builds grows with realloc(). Whichever call fails
// (the working directory's, a link's text, the link's text joined with the
// rest of the path, the path reached so far), the answer is null with ENOMEM,
// never a path; nothing is left allocated (the memory checks and the
// sanitizer build count the leaks). The rest behind each link is longer than
// a first block, so that its join grows once more, and every path is longer
// than the system takes one (a long rest, or a long lead of "./"), so that no
// host names the file at once and the walk answers every case.
TEST_F(ResolvePath, EachAllocationThatFailsGivesENOMEM) {
#ifndef KREL_TEST_FAILING_ALLOC
  GTEST_SKIP() << "this linker cannot put the failing allocation seam (--wrap) before the library";
#else
  SavedCwd cwd;
  cwd.enter(root + "/dir");
  const std::string r = root;
  const std::string rest = repeat("/.", PATH_MAX / 2 + 1) + "/file";
  const std::string lead = repeat("./", PATH_MAX / 2 + 1);
  const std::vector<resolve_case> cases = {
      {"through a relative link", r + "/rel" + rest, r + "/dir/file"},
      {"through an absolute link", r + "/abs/sub/.." + rest, r + "/dir/file"},
      {"through two links, relative to the working directory", "../twice" + rest, r + "/dir/file"},
      {"through a link whose text outgrows a first block", lead + "../long1000", r + "/dir/file"},
      {"a path that outgrows a first block", lead + "../" + deep + "/file",
       r + "/" + deep + "/file"},
  };
  for (const resolve_case& c : cases) {
    SCOPED_TRACE(c.label);
    failing_alloc_arm(0);
    EXPECT_EQ(resolved_by_library(c.in), c.want);
    const long calls = failing_alloc_calls();
    EXPECT_GE(calls, 4) << "the start, a link's text, its join in two blocks";
    for (long n = 1; n <= calls; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
      failing_alloc_arm(n);
      const std::string got = resolved_by_library(c.in);
      const long reached = failing_alloc_calls();
      failing_alloc_arm(0);
      EXPECT_EQ(got, failure(ENOMEM));
      EXPECT_EQ(reached, n) << "no call after the one that failed";
    }
  }
#endif
}

// A set-ID run, whose real and effective users differ: as the system's own
// lookup does, the resolution judges every directory with the effective IDs.
// A directory that only the effective user may reach resolves; one that only
// the real user may reach does not.
TEST_F(ResolvePath, DirectoriesAreJudgedWithTheEffectiveIds) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run as two users at once: run the tests as root";
  const uid_t nobody = 65534;
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  s.dir("locked/dir");
  ASSERT_EQ(chmod(s.path("locked").c_str(), 0700), 0);
  const std::string in = root + "/locked/dir/";
  const struct {
    const char* label;
    uid_t real, effective;
    std::string want;
  } rows[] = {
      {"only the effective user may reach it", nobody, 0, root + "/locked/dir"},
      {"only the real user may reach it", 0, nobody, failure(EACCES)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    child_outcome r = run_child([&] {
      if (setreuid(row.real, row.effective) != 0) _exit(125);
      const std::string got = resolved_by_library(in);
      (void)!write(1, got.data(), got.size());
    });
    ASSERT_EQ(r.exit_code(), 0) << describe_status(r.wait_status) << " " << r.err;
    EXPECT_EQ(r.out, row.want);
  }
}

TEST_F(ResolvePath, RelativePathsFromTheWorkingDirectory) {
  SavedCwd cwd;
  // Relative inputs start from here, so the expected answers are absolute paths under root even
  // for "." and "..".
  cwd.enter(root + "/dir");
  const std::string r = root;
  check({
      {"name", "file", r + "/dir/file"},
      {"dot", ".", r + "/dir"},
      {"dot dot", "..", r},
      {"through a link", "../rel/sub/up/file", r + "/dir/file"},
      {"missing", "none", failure(ENOENT)},
      {"long", repeat("sub/../", PATH_MAX / 7 + 10) + "file", r + "/dir/file"},
  });
}

// A working directory whose name is longer than a first block, or several.
TEST_F(ResolvePath, RelativePathsFromADeepWorkingDirectory) {
  SavedCwd cwd;
  cwd.enter(root + "/" + deep);
  const std::string r = root;
  check({
      {"name", "file", r + "/" + deep + "/file"},
      {"dot dot", "..", r + "/" + deep.substr(0, deep.rfind('/'))},
  });
}

// A working directory that was removed has no name: a relative path cannot be
// resolved from it, and an absolute one still is.
TEST_F(ResolvePath, RelativePathsFromAWorkingDirectoryThatWasRemoved) {
  SavedCwd cwd;
  cwd.enter(s.dir("gone"));
  ASSERT_EQ(rmdir(s.path("gone").c_str()), 0);
  const std::string r = root;
  check({
      {"name", "file", failure(ENOENT)},
      {"dot", ".", failure(ENOENT)},
      {"absolute", r + "/dir/file", r + "/dir/file"},
  });
}

}  // namespace
