// The library's own resolution of a path: component by component, the answer
// and the failures the system's lookup gives, with no limit on the input's
// length and 40 links in all. Where the tests run on glibc, its realpath(3)
// gives the same answer for every case.
#include "search/relocate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  // s must stay declared before root: members are initialised in declaration order, and root's
  // initialiser calls s.path(). Expected paths are built from root, so they hold only while root
  // itself contains no links.
  scratch_dir s;
  std::string root = s.path();

  // A relative link target is read from the directory holding the link, so dir/sub/up with the
  // text ".." leads to dir, and the chains in c need "../dir" to reach the same place.
  void SetUp() override {
    s.file("dir/file", 0644);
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
    // The three chains sit around the limit of 40 links: l uses it up exactly, m goes one past it,
    // and d takes half, so that two passes through d reach 40.
    s.link_chain("c", "l", 40, "../dir/file");
    s.link_chain("c", "m", 41, "../dir/file");
    s.link_chain("c", "d", 20, "../dir");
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
  // Cuts the last component off the root: "/tmp/t" gives "/tmp". A root directly under "/" would
  // give an empty string here, not "/".
  const std::string parent_of_root = r.substr(0, r.rfind('/'));
  // Links are counted over the whole path, not per component. In "/c/d1/../c/d1/file" the first
  // chain takes 20 links and ends in dir, ".." goes back to the root, and the second chain takes
  // 20 more, 40 in all. The next row adds one more step through rel, which makes 41 and fails with
  // ELOOP.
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

}  // namespace
