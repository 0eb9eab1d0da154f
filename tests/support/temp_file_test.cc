// Temporary directory choice and temporary file creation. The choice is cached
// for the rest of a process and depends on the environment, so every case runs
// in a child of its own (the test process itself never makes the choice).
#include "support/temp_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "child_process.h"
#include "emulation.h"
#include "read_only_mount.h"
#include "scratch_dir.h"
#include "support/alloc.h"

namespace {

// Directory names with bytes >= 0x80 must pass through untouched.
constexpr const char* high_bytes_leaf = "\xc3\xa9t\xe9";

// Null and "" are different inputs: null removes the variable, while "" leaves it set but empty.
// The directory cases use both.
void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

// Variables inherited from whoever started the tests would otherwise compete with the ones a case
// sets.
void clear_temp_env() {
  unsetenv("TMPDIR");
  unsetenv("TMP");
  unsetenv("TEMP");
}

// The process's open descriptors, as "0 1 2 ...".
std::string open_fds() {
  std::string list;
  for (int fd : open_descriptors()) list += std::to_string(fd) + " ";
  return list;
}

// For children that are meant to abort: a zero limit keeps them from leaving core files behind.
// The limit lasts for the rest of the process, so this belongs in the child.
void no_core_dump() {
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// "key\tvalue\n" lines written by a child, read back by the parent.
void report(const char* key, const std::string& value) {
  std::printf("%s\t%s\n", key, value.c_str());
}

// Splits each line at its first tab, so "dir\t/tmp//\n" gives facts["dir"] == "/tmp//". A value
// may hold further tabs but no newline. Parsing stops at the first line that lacks a tab or its
// closing newline, keeping what was read so far, and a repeated key keeps its last value.
std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> facts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t tab = text.find('\t', at);
    std::size_t end = text.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos || tab > end) break;
    facts[text.substr(at, tab - at)] = text.substr(tab + 1, end - tab - 1);
    at = end + 1;
  }
  return facts;
}

// Asks for read, write and search permission together. Rows that depend on a real system directory
// use this to find out whether they can run on this machine.
bool accessible(const char* dir) { return access(dir, R_OK | W_OK | X_OK) == 0; }

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* leaf : {"a", "b", "c", "ro", "wx", high_bytes_leaf}) {
      ASSERT_EQ(mkdir(path(leaf).c_str(), 0700), 0) << leaf << ": " << std::strerror(errno);
    }
    // Written to and searched, never read.
    ASSERT_EQ(chmod(path("wx").c_str(), 0300), 0) << std::strerror(errno);
    int fd = open(path("file").c_str(), O_CREAT | O_WRONLY, 0700);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
  }

  std::string path(const char* leaf) const { return base_ + "/" + leaf; }

  // Replaces every "{base}" in `text` with this test's scratch directory.
  std::string expand(const char* text) const {
    if (text == nullptr) return "";
    std::string s = text;
    // 6 is the length of "{base}". The search starts over from the front after each replacement,
    // so the loop ends because the scratch path does not itself contain the placeholder.
    for (std::size_t at; (at = s.find("{base}")) != std::string::npos;) s.replace(at, 6, base_);
    return s;
  }

  // set_env() with "{base}" expanded; null still means "unset".
  void set_env_expanded(const char* name, const char* value) const {
    // expand() turns null into "", which would set an empty variable, so null is tested again in
    // the next call. The named string keeps the c_str() pointer valid while set_env() uses it.
    std::string v = expand(value);
    set_env(name, value == nullptr ? nullptr : v.c_str());
  }

  // Must stay declared before `base_`: members are initialized in declaration order, and `base_`
  // asks this one for its path.
  scratch_dir scratch_;
  const std::string base_ = scratch_.path();
};

// What a child does to its view of the file system before choosing.
enum class hide {
  nothing,
  ro_dir,
  system_tmp,
  all_system_dirs,
  // The child is an ordinary user, for whom permission bits hold (root's
  // access() passes every directory): as root it becomes user 65534, the
  // owner of wx and b.
  as_ordinary_user,
};

// The user an as_ordinary_user child becomes when it starts as root.
constexpr uid_t ordinary_user = 65534;

// Makes the directories of `what` unusable for this child only; "" on success,
// else why the case cannot run here. `base` holds the fixture's directories.
std::string hide_in_child(hide what, const std::string& base) {
  const std::string ro_dir = base + "/ro";
  switch (what) {
    case hide::nothing:
      return "";
    case hide::as_ordinary_user: {
      if (geteuid() != 0) return "";
      for (const std::string& dir : {base + "/wx", base + "/b"}) {
        if (chown(dir.c_str(), ordinary_user, ordinary_user) != 0) return "chown failed";
      }
      if (chmod(base.c_str(), 0755) != 0 || setgroups(0, nullptr) != 0 ||
          setgid(ordinary_user) != 0 || setuid(ordinary_user) != 0) {
        return "cannot become user " + std::to_string(ordinary_user);
      }
      if (access((base + "/b").c_str(), R_OK | W_OK | X_OK) != 0) {
        return base + " is out of reach of user " + std::to_string(ordinary_user) +
               ": give its parent directories search permission for all";
      }
      return "";
    }
    case hide::ro_dir: {
      std::string why = mount_read_only({ro_dir.c_str()}, read_only_view::emptied);
      // Without namespaces the permission bits still work for an ordinary user.
      if (!why.empty() && geteuid() != 0 && chmod(ro_dir.c_str(), 0500) == 0) return "";
      return why;
    }
    case hide::system_tmp:
      return mount_read_only({"/tmp"}, read_only_view::emptied);
    case hide::all_system_dirs:
      return mount_read_only({"/tmp", "/var/tmp", "/usr/tmp"}, read_only_view::emptied);
  }
  return "unknown case";
}

// One row is one environment plus the directory text expected from it. The row holds plain
// pointers, so strings built at run time must outlive the table.
struct dir_case {
  const char* name;  // the test's name
  const char* what;
  const char* tmpdir;  // value with "{base}" expanded, or null for unset
  const char* tmp;
  const char* temp;
  hide hidden;
  const char* expected;      // the directory text, "{base}" expanded
  const char* needs_access;  // a system directory the row relies on, or null
};

// Longer than the 4096 bytes Linux allows for a path, so system calls refuse it. It is defined
// above the table because the table stores its c_str(): within one file, objects are initialized
// from top to bottom.
const std::string long_path = "/" + std::string(5000, 'x');

const dir_case dir_cases[] = {
    {"TmpdirFirst", "TMPDIR wins over TMP and TEMP", "{base}/a", "{base}/b", "{base}/c",
     hide::nothing, "{base}/a/", nullptr},
    {"TrailingSlashDoubled", "a trailing slash gets one more", "{base}/a/", nullptr, nullptr,
     hide::nothing, "{base}/a//", nullptr},
    {"MissingTmpdirThenTmp", "missing TMPDIR passes to TMP", "{base}/missing", "{base}/b",
     "{base}/c", hide::nothing, "{base}/b/", nullptr},
    {"UnwritableTmpdirThenTmp", "unwritable TMPDIR passes to TMP", "{base}/ro", "{base}/b", nullptr,
     hide::ro_dir, "{base}/b/", nullptr},
    {"UnreadableTmpdirThenTmp",
     "TMPDIR that may be written and searched but not read passes to TMP", "{base}/wx", "{base}/b",
     nullptr, hide::as_ordinary_user, "{base}/b/", nullptr},
    {"EmptyTmpdirThenTmp", "empty TMPDIR passes to TMP", "", "{base}/b", nullptr, hide::nothing,
     "{base}/b/", nullptr},
    {"TempAlone", "TEMP when it is the only one set", nullptr, nullptr, "{base}/c", hide::nothing,
     "{base}/c/", nullptr},
    {"RegularFileAccepted", "a regular file with rwx is accepted", "{base}/file", "{base}/b",
     nullptr, hide::nothing, "{base}/file/", nullptr},
    {"HighBytesKept", "bytes >= 0x80 kept", "{base}/\xc3\xa9t\xe9", nullptr, nullptr, hide::nothing,
     "{base}/\xc3\xa9t\xe9/", nullptr},
    {"NothingSetGivesTmp", "nothing set gives /tmp/ plus a slash", nullptr, nullptr, nullptr,
     hide::nothing, "/tmp//", "/tmp/"},
    {"AllEmptyGivesTmp", "all empty gives /tmp/ plus a slash", "", "", "", hide::nothing, "/tmp//",
     "/tmp/"},
    {"AllMissingGivesTmp", "all missing gives /tmp/ plus a slash", "{base}/missing",
     "{base}/missing", "{base}/missing", hide::nothing, "/tmp//", "/tmp/"},
    {"OverlongPathPassedOver", "an over-long path is passed over", long_path.c_str(), nullptr,
     nullptr, hide::nothing, "/tmp//", "/tmp/"},
    {"VarTmpAfterTmp", "/var/tmp when /tmp is unusable", nullptr, nullptr, nullptr,
     hide::system_tmp, "/var/tmp/", "/var/tmp"},
    {"CurrentDirectoryLast", "the current directory when nothing is usable", "{base}/missing",
     nullptr, nullptr, hide::all_system_dirs, "./", nullptr},
};

// Rows print as their names in test listings.
void PrintTo(const dir_case& row, std::ostream* os) { *os << row.name; }

// Joins the scratch directory fixture to the table; each row gets a fresh fixture, so one row's
// changes to "ro" cannot reach another.
class TempDirChoiceTest : public TempFileTest, public testing::WithParamInterface<dir_case> {};

TEST_P(TempDirChoiceTest, PicksTheFirstUsableCandidate) {
  const dir_case& row = GetParam();
  SCOPED_TRACE(row.what);
  if (row.needs_access != nullptr && !accessible(row.needs_access)) {
    GTEST_SKIP() << row.needs_access
                 << " is missing or not a writable directory here, which this row needs";
  }
  child_outcome outcome = run_child([&] {
    std::string why = hide_in_child(row.hidden, base_);
    if (!why.empty()) {
      report("skip", why);
      return;
    }
    set_env_expanded("TMPDIR", row.tmpdir);
    set_env_expanded("TMP", row.tmp);
    set_env_expanded("TEMP", row.temp);
    report("dir", pick_temp_dir());
  });
  ASSERT_EQ(describe_status(outcome.wait_status), "exit 0") << outcome.err;
  EXPECT_EQ(outcome.err, "");
  auto facts = parse_report(outcome.out);
  if (facts.count("skip") != 0) GTEST_SKIP() << facts["skip"];
  EXPECT_EQ(facts["dir"], expand(row.expected));
}

INSTANTIATE_TEST_SUITE_P(TempDir, TempDirChoiceTest, testing::ValuesIn(dir_cases),
                         [](const testing::TestParamInfo<dir_case>& info) {
                           // The name becomes part of the test's name, so it has to be unique
                           // within the table and made of characters the framework accepts there.
                           return info.param.name;
                         });

TEST_F(TempFileTest, ChoiceIsCachedAgainstLaterEnvironmentChanges) {
  child_outcome outcome = run_child([&] {
    clear_temp_env();
    setenv("TMPDIR", path("a").c_str(), 1);
    const char* first = pick_temp_dir();
    report("first", first);
    setenv("TMPDIR", path("b").c_str(), 1);
    setenv("TMP", path("c").c_str(), 1);
    const size_t before = alloc_bytes_handed_out();
    const char* second = pick_temp_dir();
    report("second", second);
    report("same pointer", first == second ? "yes" : "no");
    // Nothing is looked at again, nothing copied again.
    report("bytes for the second", std::to_string(alloc_bytes_handed_out() - before));
    char* name = temp_file_create(nullptr);
    report("name", name);
    std::free(name);
  });
  ASSERT_EQ(describe_status(outcome.wait_status), "exit 0") << outcome.err;
  auto facts = parse_report(outcome.out);
  EXPECT_EQ(facts["first"], path("a") + "/");
  EXPECT_EQ(facts["second"], path("a") + "/");
  EXPECT_EQ(facts["same pointer"], "yes");
  EXPECT_EQ(facts["bytes for the second"], "0");
  EXPECT_EQ(facts["name"].rfind(path("a") + "/cc", 0), 0u) << facts["name"];
}

// Threads that ask for their first temporary directory at once all get the
// first choice stored; the copies of those that lost the race are given back
// (checked in the sanitizer build). Several processes, for several races.
TEST_F(TempFileTest, ThreadsAskingAtOnceAllGetTheFirstChoiceStored) {
  constexpr int threads = 8;
  for (int round = 0; round < 10; ++round) {
    child_outcome outcome = run_child([&] {
      clear_temp_env();
      setenv("TMPDIR", path("a").c_str(), 1);
      // A count every thread waits on rather than a pthread barrier, which
      // macOS does not have.
      std::atomic<int> ready{0};
      const char* got[threads] = {};
      std::vector<std::thread> askers;
      for (int i = 0; i < threads; ++i) {
        askers.emplace_back([&, i] {
          ready.fetch_add(1);
          while (ready.load() < threads) std::this_thread::yield();
          got[i] = pick_temp_dir();
        });
      }
      for (std::thread& t : askers) t.join();
      int same = 0;
      for (const char* g : got) same += g == got[0] ? 1 : 0;
      report("same pointer", std::to_string(same) + " of " + std::to_string(threads));
      report("choice", got[0] != nullptr ? got[0] : "null");
#if defined(__SANITIZE_ADDRESS__)
      // Valgrind runs one thread at a time, and the race is never lost there:
      // the sanitizer build looks for what the losers may have kept.
      report("leaks", __lsan_do_recoverable_leak_check() != 0 ? "found" : "none");
#endif
    });
    ASSERT_EQ(describe_status(outcome.wait_status), "exit 0") << "round " << round << outcome.err;
    auto facts = parse_report(outcome.out);
    EXPECT_EQ(facts["same pointer"], "8 of 8") << "round " << round;
    EXPECT_EQ(facts["choice"], path("a") + "/") << "round " << round;
    if (facts.count("leaks") != 0) {
      EXPECT_EQ(facts["leaks"], "none") << outcome.err;
    }
  }
}

// Every name is <dir><prefix><six characters><suffix>, names a new empty file,
// and leaves no descriptor open behind it.
TEST_F(TempFileTest, CreatesEmptyUniquelyNamedFiles) {
  struct name_case {
    const char* key;
    const char* prefix;  // as passed; null means the default
    const char* suffix;
    bool named;  // temp_file_create_named rather than temp_file_create
  };
  // The first two rows ask for the same thing on purpose: their names can differ in the six
  // varying characters alone. The keys double as report keys and must be distinct.
  const name_case cases[] = {
      {"default", nullptr, nullptr, false},
      {"default again", nullptr, nullptr, false},
      {"suffix kept", nullptr, ".o", false},
      {"high-byte suffix kept", nullptr, "\xc3\xa9.s", false},
      {"own prefix and suffix", "pre", ".i", true},
      {"null prefix means cc", nullptr, ".c", true},
      {"empty prefix and suffix", "", "", true},
  };
  std::string dir = path("a");

  child_outcome outcome = run_child([&] {
    clear_temp_env();
    setenv("TMPDIR", dir.c_str(), 1);
    // Taken before the first file is made, so a descriptor left open by choosing the directory
    // would show up as well as one left by creating a file.
    report("fds before", open_fds());
    for (const name_case& c : cases) {
      char* name =
          c.named ? temp_file_create_named(c.prefix, c.suffix) : temp_file_create(c.suffix);
      report(c.key, name);
      std::free(name);
    }
    report("fds after", open_fds());
  });
  ASSERT_EQ(describe_status(outcome.wait_status), "exit 0") << outcome.err;
  EXPECT_EQ(outcome.err, "");
  auto facts = parse_report(outcome.out);
  EXPECT_EQ(facts["fds before"], facts["fds after"]);
  // Two missing facts would both read as "" and compare equal; this makes sure that a list was
  // really reported.
  EXPECT_NE(facts["fds before"], "");

  for (const name_case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string name = facts[c.key];
    std::string head = dir + "/" + (c.prefix != nullptr ? c.prefix : "cc");
    std::string tail = c.suffix != nullptr ? c.suffix : "";
    // For directory "/s/a", prefix "pre" and suffix ".i" the head "/s/a/pre" has 8 characters, so
    // the name must have 8 + 6 + 2 = 16. This stops the test on a mismatch because the substr()
    // calls below rely on the length.
    ASSERT_EQ(name.size(), head.size() + 6 + tail.size()) << name;
    EXPECT_EQ(name.substr(0, head.size()), head);
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    std::string varying = name.substr(head.size(), 6);
    // Six X's are the placeholder mkstemp() and its relatives replace; seeing them here would mean
    // the name was never filled in.
    EXPECT_NE(varying, "XXXXXX");
    EXPECT_EQ(varying.find('/'), std::string::npos) << varying;

    struct stat st;
    // The files outlive the child that made them, so the parent can inspect them by name.
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name << ": " << std::strerror(errno);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_NE(facts["default"], facts["default again"]);
}

// With "." chosen, each file goes wherever the working directory is by then.
TEST_F(TempFileTest, CurrentDirectoryChoiceFollowsTheWorkingDirectory) {
  child_outcome outcome = run_child([&] {
    // Opened first: the scratch directories may lie under the hidden /tmp.
    int dir_a = open(path("a").c_str(), O_RDONLY | O_DIRECTORY);
    int dir_b = open(path("b").c_str(), O_RDONLY | O_DIRECTORY);
    std::string why = mount_read_only({"/tmp", "/var/tmp", "/usr/tmp"}, read_only_view::emptied);
    if (!why.empty()) {
      report("skip", why);
      return;
    }
    clear_temp_env();
    report("dir", pick_temp_dir());
    for (auto [key, fd] : {std::pair{"in a", dir_a}, std::pair{"in b", dir_b}}) {
      // fchdir() goes through the open descriptor, so it works even when the path to the directory
      // is hidden by now. Returning early leaves the key unreported, and the parent's check of the
      // name then fails on an empty string.
      if (fchdir(fd) != 0) return;
      char* name = temp_file_create(nullptr);
      report(key, name);
      std::free(name);
    }
  });
  ASSERT_EQ(describe_status(outcome.wait_status), "exit 0") << outcome.err;
  auto facts = parse_report(outcome.out);
  if (facts.count("skip") != 0) GTEST_SKIP() << facts["skip"];
  EXPECT_EQ(facts["dir"], "./");
  for (auto [key, leaf] : {std::pair{"in a", "a"}, std::pair{"in b", "b"}}) {
    SCOPED_TRACE(key);
    std::string name = facts[key];
    ASSERT_EQ(name.rfind("./cc", 0), 0u) << name;
    // "./" is 2 characters, "cc" is 2 and the varying part is 6, making 10.
    EXPECT_EQ(name.size(), 2u + 2u + 6u);
    // The child's name is relative to a directory the parent is not in, so "./" is dropped and the
    // rest looked up under the full path. The mounts exist in the child's namespace alone and do
    // not hide the file from the parent.
    EXPECT_EQ(access((path(leaf) + "/" + name.substr(2)).c_str(), F_OK), 0) << name;
  }
}

// One row is a setup in which choosing a directory succeeds but creating a file in it fails, plus
// the exact message expected.
struct abort_case {
  const char* name;  // the test's name
  const char* what;
  const char* tmpdir;  // "{base}" expanded
  const char* prefix;
  bool remove_dir_after_choice;  // rmdir the chosen directory before creating
  const char* expected_err;      // "{base}" expanded
};

// Longer than the 255 bytes common Linux file systems allow for one name, while the whole path
// stays within the path limit. Defined above the table that stores its c_str().
const std::string long_prefix(300, 'p');

// Each message names the chosen directory with its added slash, followed by the system's text for
// the error. The three rows reach three different errors: ENOTDIR, ENAMETOOLONG and ENOENT.
const abort_case abort_cases[] = {
    {"RegularFileTmpdir", "a regular file is accepted, then creation fails", "{base}/file", nullptr,
     false, "Cannot create temporary file in {base}/file/: Not a directory\n"},
    {"NameTooLong", "a name longer than the system allows", "{base}/a", long_prefix.c_str(), false,
     "Cannot create temporary file in {base}/a/: File name too long\n"},
    {"DirectoryGone", "the chosen directory is gone", "{base}/b", nullptr, true,
     "Cannot create temporary file in {base}/b/: No such file or directory\n"},
};

void PrintTo(const abort_case& row, std::ostream* os) { *os << row.name; }

class TempFileAbortTest : public TempFileTest, public testing::WithParamInterface<abort_case> {};

TEST_P(TempFileAbortTest, ReportsAndAborts) {
  // Standard error is compared as a whole below, so an extra line printed on abort would fail each
  // row.
  SKIP_UNDER_EMULATION(emulated::abort_adds_a_line);
  const abort_case& row = GetParam();
  SCOPED_TRACE(row.what);
  child_outcome outcome = run_child([&] {
    no_core_dump();
    clear_temp_env();
    set_env_expanded("TMPDIR", row.tmpdir);
    // Choosing here, ahead of the creation, caches the directory while it still exists. Removing
    // it first would make the choice pass to another candidate and creation would succeed there.
    const char* dir = pick_temp_dir();
    if (row.remove_dir_after_choice) rmdir(dir);
    char* name = temp_file_create_named(row.prefix, nullptr);
    // Reached just when creation did not abort; the text it prints then breaks the check for empty
    // output.
    report("returned", name);
  });
  // Death by SIGABRT is told apart from an ordinary exit with an error status, which would read
  // "exit" and a number.
  EXPECT_EQ(describe_status(outcome.wait_status), "signal " + std::to_string(SIGABRT));
  EXPECT_EQ(outcome.err, expand(row.expected_err));
  EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(TempFile, TempFileAbortTest, testing::ValuesIn(abort_cases),
                         [](const testing::TestParamInfo<abort_case>& info) {
                           return info.param.name;
                         });

}  // namespace
