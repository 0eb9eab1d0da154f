// The library's own resolution of a path: component by component, the answer
// and the failures the system's lookup gives, with no limit on the input's
// length and 40 links in all. Where the tests run on glibc, its realpath(3)
// gives the same answer for every case.
#include "search/relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "failing_alloc.h"
#include "saved_state.h"

namespace {

using search_test::Owned;
using search_test::SavedCwd;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string failure(int err) { return std::string("error: ") + std::strerror(err); }

// The outcome of one resolution: the path, or the error's text.
std::string outcome(char* resolved, int err) {
  Owned owned(resolved);
  return owned.null() ? failure(err) : owned.str();
}

std::string resolved_by_library(const std::string& in) {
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
  const std::string climbs = repeat("/..", PATH_MAX / 3 + 10);
  const std::string detours = repeat("/sub/./..", PATH_MAX / 9 + 10);
  ASSERT_GT(climbs.size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_GT(detours.size(), static_cast<std::size_t>(PATH_MAX));
  check({
      {"climbs above the root", climbs + r + "/dir/file", r + "/dir/file"},
      {"detours down and up", r + "/dir" + detours + "/file", r + "/dir/file"},
      {"detours through 40 links", r + "/dir" + repeat("/sub/up", 40) + "/file", r + "/dir/file"},
      {"detours through more links than allowed", r + "/dir" + repeat("/sub/up", 41) + "/file",
       failure(ELOOP)},
      {"then a missing component", climbs + r + "/dir/none", failure(ENOENT)},
  });
}

// Every text the resolution builds grows with realloc(). Whichever call fails
// (the working directory's, a link's text, the link's text joined with the
// rest of the path, the path reached so far), the answer is null with ENOMEM,
// never a path; nothing is left allocated (the memory checks and the
// sanitizer build count the leaks). The rest behind each link is longer than
// a first block, so that its join grows once more.
TEST_F(ResolvePath, EachAllocationThatFailsGivesENOMEM) {
#ifndef KREL_TEST_FAILING_ALLOC
  GTEST_SKIP() << "this linker cannot put the failing allocation seam (--wrap) before the library";
#else
  SavedCwd cwd;
  cwd.enter(root + "/dir");
  const std::string r = root;
  const std::string rest = repeat("/.", 300) + "/file";
  const std::vector<resolve_case> cases = {
      {"through a relative link", r + "/rel" + rest, r + "/dir/file"},
      {"through an absolute link", r + "/abs/sub/.." + rest, r + "/dir/file"},
      {"through two links, relative to the working directory", "../twice" + rest, r + "/dir/file"},
      {"through a link whose text outgrows a first block", "../long1000", r + "/dir/file"},
      {"a path that outgrows a first block", "../" + deep + "/file", r + "/" + deep + "/file"},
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
      if (setresuid(row.real, row.effective, 0) != 0) _exit(125);
      const std::string got = resolved_by_library(in);
      (void)!write(1, got.data(), got.size());
    });
    ASSERT_EQ(r.exit_code(), 0) << describe_status(r.wait_status) << " " << r.err;
    EXPECT_EQ(r.out, row.want);
  }
}

TEST_F(ResolvePath, RelativePathsFromTheWorkingDirectory) {
  SavedCwd cwd;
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
