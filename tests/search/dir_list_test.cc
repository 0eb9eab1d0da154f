/*
 * Checks how a prefix list is built from single strings, colon-separated strings and an
 * environment variable, and how a name is then looked up under its prefixes. Table rows build
 * files, directories and links in a scratch directory, add prefixes to a list that frees its own
 * entries, run one lookup and compare the path found, the trace text or what a filter was asked.
 * The trace switch is state shared by the whole process, so fixtures that turn it on turn it off
 * again afterwards. Lookups decided by read or write permission go through a helper that gives up
 * root first.
 */
#include "search/dir_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "saved_state.h"

namespace {

using search_test::Owned;
using search_test::SavedCwd;
using search_test::SavedEnv;

// The library never releases a list; the tests do, so that the leak checker
// sees only what the library itself loses.
struct OwnedList {
  // The empty braces leave the head null and the longest length 0, which is the empty list that
  // the library calls start from and for which the destructor has nothing to do.
  dir_list list{};
  // Frees the prefix and the entry as two separate malloc blocks, and reads the next pointer
  // before the entry holding it is gone. Only lists built by the library calls belong in here;
  // entries on the stack must stay in a plain dir_list. Do not copy an OwnedList, since both
  // copies would free the same entries.
  ~OwnedList() {
    dir_entry* e = list.head;
    while (e != nullptr) {
      dir_entry* next = e->next;
      std::free(e->prefix);
      std::free(e);
      e = next;
    }
  }
  // Copies the prefixes out in list order from the head, so one vector comparison checks the
  // contents, the order and the number of entries together.
  std::vector<std::string> prefixes() const {
    std::vector<std::string> out;
    for (const dir_entry* e = list.head; e != nullptr; e = e->next) out.emplace_back(e->prefix);
    return out;
  }
};

// Every test leaves the trace as it found it: off.
class DirList : public ::testing::Test {
 protected:
  void TearDown() override { dir_list_set_trace(false); }
};

bool running_as_root() { return geteuid() == 0; }

// Runs `check` where permission bits count: directly for an ordinary user; for
// root in a forked child that drops to the unprivileged uid 65534 first. The
// scratch root must then be searchable by others.
template <typename Check>
void as_unprivileged(const scratch_dir& s, Check check) {
  if (!running_as_root()) {
    EXPECT_TRUE(check());
    return;
  }
  chmod(s.path().c_str(), 0755);
  // The child reports only through its exit code: 0 when the check held, 1 when it did not, 2 when
  // the user could not be changed. This is why the check returns a bool: a failed expectation
  // recorded in the child would not reach the parent's test result. Leaving with _exit keeps the
  // child from running the exit handlers it inherited from the parent.
  const child_outcome got = run_child([&] {
    // The group has to change first, because once the user id is dropped the process no longer has
    // the right to change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  });
  // A fatal failure or a skip in this function returns only from the function itself, so the
  // calling test carries on after it. Callers therefore make this call their last step.
  ASSERT_TRUE(WIFEXITED(got.wait_status)) << describe_status(got.wait_status);
  if (got.exit_code() == 2)
    GTEST_SKIP() << "cannot become user 65534 here (a user namespace without it?): run the tests "
                    "as real root "
                    "or as an ordinary user";
  EXPECT_EQ(got.exit_code(), 0) << "lookup gave the wrong result as uid 65534";
}

// ---- dir_list_add_string -------------------------------------------------

struct AddStringCase {
  // Becomes the last part of the test's name through the generator at the end of the table, so it
  // must be unique and hold only letters, digits and underscores.
  const char* label;
  std::string input;
  std::vector<std::string> prefixes;
};

class DirListAddString : public ::testing::TestWithParam<AddStringCase> {};

TEST_P(DirListAddString, SplitsIntoNormalisedPrefixes) {
  const AddStringCase& c = GetParam();
  OwnedList l;
  dir_list_add_string(c.input.c_str(), &l.list);
  EXPECT_EQ(l.prefixes(), c.prefixes);
  // The expected max_len comes from the expected prefixes, so it counts an added slash:
  // "/bin:/usr/bin/" gives "/bin/" and "/usr/bin/", hence 9, and the empty string gives "./",
  // hence 2.
  std::size_t longest = 0;
  for (const std::string& p : c.prefixes) longest = std::max(longest, p.size());
  EXPECT_EQ(l.list.max_len, static_cast<int>(longest));
}

// A string with n colons has n + 1 elements, so ":::" yields four prefixes and even the empty
// string yields one. A slash is added only where the element does not end in one, which is why
// "x//" stays as it is. In the high-byte row the letter t and the colon also end the hex escapes
// before them.
INSTANTIATE_TEST_SUITE_P(
    Table, DirListAddString,
    ::testing::Values(
        AddStringCase{"slash_added_when_missing", "/bin:/usr/bin/", {"/bin/", "/usr/bin/"}},
        AddStringCase{"inner_empty_element_is_dot", "a::b", {"a/", "./", "b/"}},
        AddStringCase{"lone_colon_gives_two_dots", ":", {"./", "./"}},
        AddStringCase{"empty_string_gives_one_dot", "", {"./"}},
        AddStringCase{"final_colon_gives_trailing_dot", "a:", {"a/", "./"}},
        AddStringCase{"leading_colon_gives_leading_dot", ":a", {"./", "a/"}},
        AddStringCase{"root_stays_root", "/", {"/"}},
        AddStringCase{"doubled_slash_kept", "x//", {"x//"}},
        AddStringCase{"colon_run_gives_one_dot_per_element", ":::", {"./", "./", "./", "./"}},
        AddStringCase{"high_bytes_kept_verbatim",
                      "\xc3\xa9t\xc3\xa9:\xff\x80",
                      {"\xc3\xa9t\xc3\xa9/", "\xff\x80/"}},
        AddStringCase{"relative_and_dot_elements", ".:..:sub/dir", {"./", "../", "sub/dir/"}}),
    [](const ::testing::TestParamInfo<AddStringCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(DirList, AddStringOfOnlyColonsGivesOneDotPerElement) {
  OwnedList l;
  // 10000 colons separate 10001 empty elements. The loop below uses a fatal assertion so that a
  // wrong result stops at the first bad entry and does not print thousands of failures.
  std::string colons(10000, ':');
  dir_list_add_string(colons.c_str(), &l.list);
  std::vector<std::string> got = l.prefixes();
  ASSERT_EQ(got.size(), 10001u);
  for (const std::string& p : got) ASSERT_EQ(p, "./");
  EXPECT_EQ(l.list.max_len, 2);
}

TEST_F(DirList, AddStringOfTenThousandElementsKeepsTheirOrder) {
  OwnedList l;
  // An entry that is already there shows that the string's elements go behind it, and it shifts
  // them by one: element i is expected at index i + 1. At 6 bytes it is also shorter than
  // "/d9999/" with 7, so the longest length must come from the string.
  dir_list_prepend(&l.list, "first/");
  std::string s;
  for (int i = 0; i < 10000; ++i) {
    // No colon goes before the first element, since a leading one would add a "./" entry and shift
    // everything after it.
    if (i > 0) s += ':';
    s += "/d" + std::to_string(i);
  }
  dir_list_add_string(s.c_str(), &l.list);
  std::vector<std::string> got = l.prefixes();
  ASSERT_EQ(got.size(), 10001u);
  EXPECT_EQ(got[0], "first/");
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(got[i + 1], "/d" + std::to_string(i) + "/");
  EXPECT_EQ(l.list.max_len, static_cast<int>(std::strlen("/d9999/")));
}

TEST_F(DirList, AddStringOfAHundredKilobytePrefixStoresItWithItsSlash) {
  OwnedList l;
  // One slash and 102400 letters make 102401 bytes. The stored prefix has one more for the slash
  // put on its end, and max_len must count that one too.
  std::string big = "/" + std::string(100 * 1024, 'p');
  dir_list_add_string(big.c_str(), &l.list);
  ASSERT_EQ(l.prefixes(), std::vector<std::string>{big + "/"});
  EXPECT_EQ(l.list.max_len, static_cast<int>(big.size() + 1));
  // A lookup under it sizes its buffer from max_len and simply finds nothing.
  Owned found(dir_list_locate(&l.list, "ar", 0));
  EXPECT_TRUE(found.null());
}

// ---- adding single prefixes ------------------------------------------------

TEST_F(DirList, SinglePrefixOperationsPlaceEntriesInOrder) {
  OwnedList l;
  dir_list_append(&l.list, "b/");   // empty list: becomes the head
  dir_list_append(&l.list, "c/");   // behind b/
  dir_list_prepend(&l.list, "a/");  // before everything
  // The last argument picks the end: false puts the entry behind everything, true in front. From
  // a/, b/, c/ the first call gives a/, b/, c/, d/ and the second gives 0/, a/, b/, c/, d/.
  dir_list_insert(&l.list, "d/", false);
  dir_list_insert(&l.list, "0/", true);
  dir_list_add_string("e:f", &l.list);  // behind all existing entries
  dir_list_prepend(&l.list, "z/");      // two prepends: the later one is first
  EXPECT_EQ(l.prefixes(),
            (std::vector<std::string>{"z/", "0/", "a/", "b/", "c/", "d/", "e/", "f/"}));
}

// With no last entry to hang the new one on, insertion at the end has to set the head itself and
// leave the next pointer null.
TEST_F(DirList, InsertAtEndOfEmptyListBecomesHead) {
  OwnedList l;
  dir_list_insert(&l.list, "only", false);
  ASSERT_NE(l.list.head, nullptr);
  EXPECT_STREQ(l.list.head->prefix, "only");
  EXPECT_EQ(l.list.head->next, nullptr);
}

// Unlike dir_list_add_string, the single-prefix calls do not normalise: no slash is added, and an
// empty prefix stays empty and does not become "./". Callers that want a directory prefix must
// supply the slash themselves.
TEST_F(DirList, SinglePrefixesAreStoredAsGivenAndCopied) {
  OwnedList l;
  char mine[] = "x";
  dir_list_prepend(&l.list, mine);
  dir_list_append(&l.list, "");
  dir_list_insert(&l.list, "no-slash", false);
  mine[0] = 'y';  // the caller's string stays the caller's
  EXPECT_EQ(l.prefixes(), (std::vector<std::string>{"x", "", "no-slash"}));
  EXPECT_NE(l.list.head->prefix, mine);
}

TEST_F(DirList, MaxLenIsTheLongestEverAddedWhateverTheOrder) {
  OwnedList a;
  dir_list_append(&a.list, "/a/");
  dir_list_append(&a.list, "/long/dir/");
  OwnedList b;
  dir_list_prepend(&b.list, "/long/dir/");
  dir_list_prepend(&b.list, "/a/");
  // "/long/dir/" is 10 bytes, whether it was added last or first. Later "/longer/dir" has 11 bytes
  // and gains a slash, which gives the 12 below.
  EXPECT_EQ(a.list.max_len, 10);
  EXPECT_EQ(b.list.max_len, 10);
  dir_list_append(&b.list, "");
  EXPECT_EQ(b.list.max_len, 10);  // never shrinks
  dir_list_add_string("/longer/dir", &b.list);
  EXPECT_EQ(b.list.max_len, 12);  // counts the '/' that add_string put on
}

// ---- dir_list_add_env ------------------------------------------------------

TEST_F(DirList, AddEnvReadsTheVariableWhenSet) {
  const char* var = "SEARCH_TEST_DIRS";
  SavedEnv env(var);
  struct Row {
    const char* label;
    // Tells an unset variable from one set to the empty string; the two differ, as the first adds
    // nothing and the second adds "./". The value is not used when this is false.
    bool set;
    const char* value;
    std::vector<std::string> prefixes;
  };
  const Row rows[] = {
      {"unset adds nothing", false, "", {}},
      {"empty adds ./", true, "", {"./"}},
      {"elements appended", true, "/p:q/", {"/p/", "q/"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (r.set) {
      env.set(r.value);
    } else {
      env.unset();
    }
    OwnedList l;
    // An entry made beforehand shows that the variable's elements are added behind what is there,
    // and that an unset variable leaves the list alone.
    dir_list_append(&l.list, "kept/");
    dir_list_add_env(var, &l.list);
    std::vector<std::string> want{"kept/"};
    want.insert(want.end(), r.prefixes.begin(), r.prefixes.end());
    EXPECT_EQ(l.prefixes(), want);
  }
}

// ---- dir_list_locate -------------------------------------------------------

// A lookup whose expected result is a path under the scratch root ("" for null).
struct LocateCase {
  const char* label;
  // A plain function pointer, so the lambdas in the table cannot capture anything and have to make
  // their files through the scratch directory they are passed.
  void (*build)(const scratch_dir&);
  std::vector<std::string> prefixes;  // relative to the root; appended as "<root>/<p>"
  const char* name;
  int mode;
  const char* found;  // relative to the root, or null for no result
  // Set for rows in which a read or write test must refuse a file. Root would pass that test and
  // take the wrong candidate, so such rows run through as_unprivileged.
  bool permission_bits_matter;
};

class DirListLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(DirListLocate, FindsTheFirstAcceptableCandidate) {
  const LocateCase& c = GetParam();
  scratch_dir s;
  c.build(s);
  OwnedList l;
  for (const std::string& p : c.prefixes) dir_list_append(&l.list, s.path(p).c_str());
  // A null result is compared as the text "<null>", which is also what Owned::str gives for one.
  // Found and not-found rows can thus share a single string comparison.
  std::string want = c.found != nullptr ? s.path(c.found) : std::string("<null>");
  // Returns its verdict and records no expectation of its own, because it may run in a forked
  // child whose test results are lost.
  auto check = [&] {
    Owned got(dir_list_locate(&l.list, c.name, c.mode));
    return got.str() == want;
  };
  if (c.permission_bits_matter) {
    // root passes read and write tests whatever the mode.
    as_unprivileged(s, check);
  } else {
    EXPECT_TRUE(check()) << "wanted " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirListLocate,
    ::testing::Values(LocateCase{"exec_skips_directory_of_that_name",
                                 [](const scratch_dir& s) {
                                   // A directory can pass an X_OK test by its search permission,
                                   // as the absolute-name rows further down show, so only a
                                   // separate test for directories sends the lookup on to b/ar.
                                   s.dir("a/ar");
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 X_OK,
                                 "b/ar",
                                 false},
                      LocateCase{"exec_skips_non_executable_file",
                                 [](const scratch_dir& s) {
                                   // This row needs no change of user: on Linux even root is
                                   // refused X_OK on a regular file that has no execute bit at
                                   // all.
                                   s.file("a/ar", 0644);
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 X_OK,
                                 "b/ar",
                                 false},
                      LocateCase{"missing_in_first_prefix",
                                 [](const scratch_dir& s) {
                                   s.dir("a");
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 X_OK,
                                 "b/ar",
                                 false},
                      LocateCase{"first_acceptable_prefix_wins",
                                 [](const scratch_dir& s) {
                                   // Both candidates would do, so the order of the prefixes alone
                                   // decides, and the lookup has to stop at the first.
                                   s.file("a/ar", 0755);
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 X_OK,
                                 "a/ar",
                                 false},
                      LocateCase{"link_to_executable_file_accepted",
                                 [](const scratch_dir& s) {
                                   s.file("real/ar", 0755);
                                   // A relative link target is resolved from the directory holding
                                   // the link, so "../real/ar" seen from a/ is real/ar under the
                                   // root. The result still names the link, not the file it leads
                                   // to.
                                   s.link("a/ar", "../real/ar");
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 X_OK,
                                 "a/ar",
                                 false},
                      LocateCase{"link_to_directory_passed_over",
                                 [](const scratch_dir& s) {
                                   // Mode 0 asks only for existence, which a link to a directory
                                   // satisfies. The directory test must therefore follow links, or
                                   // a/ar would be returned.
                                   s.dir("real/ar");
                                   s.link("a/ar", "../real/ar");
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 0,
                                 "b/ar",
                                 false},
                      LocateCase{"dangling_link_passed_over",
                                 [](const scratch_dir& s) {
                                   // The link exists but its target was not made. Existence has to
                                   // be judged through the link, so the lookup moves on to b/ar.
                                   s.link("a/ar", "../nowhere/ar");
                                   s.file("b/ar", 0644);
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 0,
                                 "b/ar",
                                 false},
                      LocateCase{"only_directories_and_dangling_links_give_null",
                                 [](const scratch_dir& s) {
                                   s.dir("a/ar");
                                   s.link("b/ar", "missing");
                                 },
                                 {"a/", "b/"},
                                 "ar",
                                 0,
                                 nullptr,
                                 false},
                      LocateCase{"existence_mode_takes_unreadable_file",
                                 [](const scratch_dir& s) { s.file("a/plugin.so", 0); },
                                 {"a/"},
                                 "plugin.so",
                                 0,
                                 "a/plugin.so",
                                 false},
                      LocateCase{"read_mode_skips_unreadable_file",
                                 [](const scratch_dir& s) {
                                   s.file("a/plugin.so", 0);
                                   // When the tests run as root the files belong to root while the
                                   // check runs as another user, so the file to be found must
                                   // grant access to others. The write row below uses 0666 for the
                                   // same reason.
                                   s.file("b/plugin.so", 0444);
                                 },
                                 {"a/", "b/"},
                                 "plugin.so",
                                 R_OK,
                                 "b/plugin.so",
                                 true},
                      LocateCase{"write_mode_skips_read_only_file",
                                 [](const scratch_dir& s) {
                                   s.file("a/out", 0444);
                                   s.file("b/out", 0666);
                                 },
                                 {"a/", "b/"},
                                 "out",
                                 W_OK,
                                 "b/out",
                                 true},
                      LocateCase{"name_with_inner_slash_tried_under_prefixes",
                                 [](const scratch_dir& s) { s.file("b/sub/file", 0644); },
                                 {"a/", "b/"},
                                 "sub/file",
                                 0,
                                 "b/sub/file",
                                 false},
                      LocateCase{"prefix_without_slash_runs_into_name",
                                 [](const scratch_dir& s) { s.file("xar", 0755); },
                                 {"x"},
                                 "ar",
                                 X_OK,
                                 "xar",
                                 false},
                      LocateCase{"high_byte_name",
                                 [](const scratch_dir& s) { s.file("a/\xc3\xa9\xff", 0755); },
                                 {"a/"},
                                 "\xc3\xa9\xff",
                                 X_OK,
                                 "a/\xc3\xa9\xff",
                                 false},
                      LocateCase{"absent_everywhere_gives_null",
                                 [](const scratch_dir& s) { s.dir("a"); },
                                 {"a/", "b/"},
                                 "ar",
                                 0,
                                 nullptr,
                                 false}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.label); });

TEST_F(DirList, LocateEmptyPrefixTriesTheBareNameInTheWorkingDirectory) {
  scratch_dir s;
  s.file("tool", 0755);
  // Declared after the scratch directory, so it is destroyed before it. The test needs the working
  // directory moved, because an empty prefix leaves the bare name "tool", which the system
  // resolves from there.
  SavedCwd cwd;
  cwd.enter(s.path());
  OwnedList l;
  dir_list_prepend(&l.list, "");
  Owned got(dir_list_locate(&l.list, "tool", X_OK));
  EXPECT_EQ(got.str(), "tool");
}

TEST_F(DirList, LocateAbsoluteNameIgnoresTheList) {
  scratch_dir s;
  std::string file = s.file("bin/tool", 0755);
  std::string dir = s.dir("some/dir");
  std::string shadow = s.file("shadow/bin/tool", 0755);
  struct Row {
    const char* label;
    std::string name;
    int mode;
    bool found;
  };
  // Absolute names get only the access test: a directory is returned here, whereas the same
  // directory met under a prefix is passed over. Mode still counts, and a missing file gives null
  // even when only existence is asked for.
  const Row rows[] = {
      {"accessible file", file, X_OK, true},
      {"directory returned when access allows", dir, X_OK, true},
      {"directory with existence mode", dir, 0, true},
      {"missing file", s.path("bin/none"), 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    OwnedList empty;
    Owned from_empty(dir_list_locate(&empty.list, r.name.c_str(), r.mode));
    // A prefix under which the name would also exist must not be used.
    OwnedList full;
    dir_list_append(&full.list, s.path("shadow").c_str());
    Owned from_full(dir_list_locate(&full.list, r.name.c_str(), r.mode));
    for (const Owned* got : {&from_empty, &from_full}) {
      if (r.found) {
        EXPECT_EQ(got->str(), r.name);
        // Even when the result has the same text as the name passed in, it must be a new string,
        // so that the caller can release it without touching its own.
        EXPECT_NE(got->s, r.name.c_str());
      } else {
        EXPECT_TRUE(got->null()) << got->str();
      }
    }
  }
}

TEST_F(DirList, LocateAbsoluteNameWithoutModeAccessFails) {
  scratch_dir s;
  // Mode 0 denies reading even to the file's owner, so an ordinary user running the check directly
  // is refused just as the unprivileged child is.
  std::string file = s.file("locked", 0);
  OwnedList l;
  as_unprivileged(s, [&] {
    Owned got(dir_list_locate(&l.list, file.c_str(), R_OK));
    return got.null();
  });
}

TEST_F(DirList, LocateInEmptyListOfRelativeNameGivesNull) {
  OwnedList l;
  Owned got(dir_list_locate(&l.list, "ar", 0));
  EXPECT_TRUE(got.null());
}

TEST_F(DirList, LocateReturnsANewStringEachTime) {
  scratch_dir s;
  s.file("a/ar", 0755);
  OwnedList l;
  dir_list_append(&l.list, s.path("a/").c_str());
  // Both results are held at the same time on purpose. If the first were released before the
  // second call, the allocator could hand out the same address again and the pointer comparison
  // would mean nothing.
  Owned first(dir_list_locate(&l.list, "ar", X_OK));
  Owned second(dir_list_locate(&l.list, "ar", X_OK));
  ASSERT_FALSE(first.null());
  ASSERT_FALSE(second.null());
  EXPECT_NE(first.s, second.s);
  EXPECT_STREQ(first.s, second.s);
}

TEST_F(DirList, LocateFindsTheFileBehindTenThousandPrefixes) {
  scratch_dir s;
  s.file("last/ar", 0755);
  OwnedList l;
  std::string str;
  // Makes 9999 elements, from none0 to none9998, that do not exist, each with its own colon. The
  // real directory follows without a colon, since a final one would add a "./" entry, and the
  // total comes to 10000.
  for (int i = 0; i < 9999; ++i) str += s.path("none") + std::to_string(i) + ":";
  str += s.path("last");
  dir_list_add_string(str.c_str(), &l.list);
  ASSERT_EQ(l.prefixes().size(), 10000u);
  Owned got(dir_list_locate(&l.list, "ar", X_OK));
  EXPECT_EQ(got.str(), s.path("last/ar"));
}

TEST_F(DirList, LocateOfOverlongNamesGivesNull) {
  scratch_dir s;
  s.dir("a");
  OwnedList l;
  dir_list_append(&l.list, s.path("a/").c_str());
  // 102400 bytes is far beyond the length Linux accepts for a file name or a path, so the system
  // call itself fails. The lookup has to treat this as an ordinary miss, both under a prefix and
  // for the absolute form below.
  std::string huge(100 * 1024, 'n');
  Owned relative(dir_list_locate(&l.list, huge.c_str(), 0));
  EXPECT_TRUE(relative.null());
  std::string absolute = "/" + huge;
  Owned abs(dir_list_locate(&l.list, absolute.c_str(), 0));
  EXPECT_TRUE(abs.null());
}

// A list whose max_len understates a prefix (the record is plain data, and a
// prefix beyond INT_MAX bytes pins max_len): the lookup must not overrun its
// buffer, which the sanitizer build would report.
TEST_F(DirList, LocateCopesWithPrefixLongerThanMaxLen) {
  scratch_dir s;
  s.file("deep/ar", 0755);
  std::string prefix = s.path("deep/");
  // The entry sits on the stack and borrows the string's bytes, so it goes into a plain dir_list
  // that frees nothing, and the string must outlive the lookup. The cast is needed only because
  // the field is not const.
  dir_entry entry{const_cast<char*>(prefix.c_str()), nullptr};
  // States a longest length of 1 for a prefix that is much longer. A buffer sized from max_len
  // alone would be too small for prefix and name.
  dir_list l{&entry, 1};
  Owned got(dir_list_locate(&l, "ar", X_OK));
  EXPECT_EQ(got.str(), s.path("deep/ar"));
}

// ---- trace -----------------------------------------------------------------

TEST_F(DirList, TraceSwitchSetsTheFlag) {
  EXPECT_FALSE(dir_list_trace);
  dir_list_set_trace(true);
  EXPECT_TRUE(dir_list_trace);
  dir_list_set_trace(false);
  EXPECT_FALSE(dir_list_trace);
}

TEST_F(DirList, AddStringTraceIsByteExact) {
  OwnedList l;
  dir_list_set_trace(true);
  // From here to the matching GetCapturedStderr there is no assertion that could return early,
  // which would leave the capture running and break the next test that starts one. Keep it so when
  // adding steps.
  testing::internal::CaptureStderr();
  dir_list_add_string("/bin:a::x//", &l.list);
  std::string err = testing::internal::GetCapturedStderr();
  // The first line repeats the string as it was given, while the lines after it show the prefixes
  // as stored: "a" appears as "a/", the empty element as "./", and "x//" unchanged.
  EXPECT_EQ(err,
            "Convert string '/bin:a::x//' into prefixes, separator = ':'\n"
            "  - add prefix: /bin/\n"
            "  - add prefix: a/\n"
            "  - add prefix: ./\n"
            "  - add prefix: x//\n");
}

struct TraceCase {
  const char* label;
  bool with_entry;   // the list holds "<root>/a/"
  const char* name;  // "@" stands for "<root>/a/ar" (absolute)
  bool found;
  std::string trace;  // "@" stands for the name, "%" for "<root>/a/"
};

class DirListLocateTrace : public ::testing::TestWithParam<TraceCase> {
 protected:
  // Needed again here because this fixture derives from TestWithParam and not from DirList, so it
  // does not inherit that reset.
  void TearDown() override { dir_list_set_trace(false); }
};

// `text` with each `mark` replaced by `value`.
std::string expand(const std::string& text, char mark, const std::string& value) {
  // Builds the result in one pass, so a mark inside the inserted value is not replaced again. A
  // nested call does scan what the inner one inserted.
  std::string out;
  for (char ch : text) {
    if (ch == mark) {
      out += value;
    } else {
      out += ch;
    }
  }
  return out;
}

TEST_P(DirListLocateTrace, MessagesAreByteExact) {
  const TraceCase& c = GetParam();
  scratch_dir s;
  s.file("a/ar", 0755);
  std::string name = expand(c.name, '@', s.path("a/ar"));
  OwnedList l;
  if (c.with_entry) dir_list_append(&l.list, s.path("a/").c_str());
  // Runs the same lookup with the trace on and then off: the result has to be the same both times,
  // and the second run must print nothing.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "trace on" : "trace off");
    dir_list_set_trace(on);
    testing::internal::CaptureStderr();
    Owned got(dir_list_locate(&l.list, name.c_str(), X_OK));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!got.null(), c.found);
    // The name goes in first and the prefix second, so a row's "%ar" becomes "<root>/a/ar". As the
    // second pass also reads the inserted name, names in the table should not contain a percent
    // sign.
    EXPECT_EQ(err, on ? expand(expand(c.trace, '@', name), '%', s.path("a/")) : "");
  }
}

// Taken from the system's own error text, so the exact comparisons hold whatever wording the
// platform uses.
const std::string no_such_file = std::strerror(ENOENT);

// The two rows with a missed absolute name show the path taken: after the miss an empty list is
// still reported, but with entries present no candidate line follows, so the name is not tried
// under the prefixes.
INSTANTIATE_TEST_SUITE_P(
    Table, DirListLocateTrace,
    ::testing::Values(TraceCase{"relative_in_empty_list", false, "ar", false,
                                "Looking for '@'\n  - failed: no entries in prefix list\n"},
                      TraceCase{"relative_found_names_the_file", true, "ar", true,
                                "Looking for '@'\n  - found: %ar\n"},
                      TraceCase{"relative_missed_names_each_candidate", true, "none", false,
                                "Looking for '@'\n  - passed over %none: " + no_such_file + "\n"},
                      TraceCase{"absolute_found", false, "@", true,
                                "Looking for '@'\n  - found: absolute path\n"},
                      TraceCase{"absolute_missed_in_empty_list", false, "/nonexistent/ar", false,
                                "Looking for '@'\n  - failed to locate using absolute path\n"
                                "  - failed: no entries in prefix list\n"},
                      TraceCase{"absolute_missed_in_filled_list", true, "/nonexistent/ar", false,
                                "Looking for '@'\n  - failed to locate using absolute path\n"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.label); });

// ---- dir_list_locate_filtered ----------------------------------------------

// What the test's filter refuses and what it was asked about.
struct FilterLog {
  // Must be set before the lookup and have no trailing slash, because the filter cuts this many
  // characters and one more off each path.
  std::string root;
  std::vector<std::string> refused;  // relative to the root
  std::vector<std::string> asked;    // relative to the root, in order
  void* context_seen = nullptr;
};

const char* test_filter(const char* path, const dir_list_file*, void* context) {
  FilterLog* log = static_cast<FilterLog*>(context);
  log->context_seen = context;
  // Drops the root and the slash after it: "<root>/a/ar" becomes "a/ar". A path shorter than that
  // would make substr throw, so the filter is only for lists whose prefixes lie under the root.
  std::string rel = std::string(path).substr(log->root.size() + 1);
  log->asked.push_back(rel);
  for (const std::string& r : log->refused) {
    // Any non-null return refuses the candidate, and its text appears as the reason in the trace;
    // null accepts it. A literal is used so that the text is still valid after the filter has
    // returned.
    if (r == rel) return "refused by the test";
  }
  return nullptr;
}

struct FilterCase {
  const char* label;
  void (*build)(const scratch_dir&);
  std::vector<std::string> prefixes;  // relative to the root
  std::vector<std::string> refused;
  const char* found;               // relative to the root, or null
  // Leaves out candidates that failed the lookup's own tests, so it may be shorter than the list
  // of prefixes. It also ends at the one that was accepted, as the lookup stops there.
  std::vector<std::string> asked;  // the candidates the filter sees, in order
  std::string trace;               // "%" stands for "<root>/"
};

class DirListLocateFiltered : public ::testing::TestWithParam<FilterCase> {
 protected:
  void TearDown() override { dir_list_set_trace(false); }
};

TEST_P(DirListLocateFiltered, AsksAboutCandidatesThatPassedTheOwnTests) {
  const FilterCase& c = GetParam();
  scratch_dir s;
  c.build(s);
  OwnedList l;
  for (const std::string& p : c.prefixes) dir_list_append(&l.list, s.path(p).c_str());
  FilterLog log;
  log.root = s.path();
  log.refused = c.refused;
  dir_list_set_trace(true);
  testing::internal::CaptureStderr();
  Owned got(dir_list_locate_filtered(&l.list, "ar", X_OK, test_filter, &log));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.str(), c.found != nullptr ? s.path(c.found) : std::string("<null>"));
  EXPECT_EQ(log.asked, c.asked);
  // The context is recorded only when the filter runs, so for a row in which it is never asked the
  // pointer would rightly still be null.
  if (!c.asked.empty()) {
    EXPECT_EQ(log.context_seen, &log) << "the context reaches the filter unchanged";
  }
  EXPECT_EQ(err, "Looking for 'ar'\n" + expand(c.trace, '%', s.path() + "/"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirListLocateFiltered,
    ::testing::Values(FilterCase{"refused_candidate_passed_over_like_a_directory",
                                 [](const scratch_dir& s) {
                                   s.file("a/ar", 0755);
                                   s.file("b/ar", 0755);
                                 },
                                 {"a/", "b/"},
                                 {"a/ar"},
                                 "b/ar",
                                 {"a/ar", "b/ar"},
                                 "  - passed over %a/ar: refused by the test\n  - found: %b/ar\n"},
                      FilterCase{"asked_only_after_the_own_tests",
                                 [](const scratch_dir& s) {
                                   // The first three prefixes fail for three different reasons: a
                                   // directory, a file without execute permission, and no file at
                                   // all. None of them may reach the filter, which is asked about
                                   // d/ar alone.
                                   s.dir("a/ar");
                                   s.file("b/ar", 0644);
                                   s.dir("c");
                                   s.file("d/ar", 0755);
                                 },
                                 {"a/", "b/", "c/", "d/"},
                                 {},
                                 "d/ar",
                                 {"d/ar"},
                                 "  - passed over %a/ar: a directory\n"
                                 "  - passed over %b/ar: " +
                                     std::string(std::strerror(EACCES)) +
                                     "\n"
                                     "  - passed over %c/ar: " +
                                     no_such_file +
                                     "\n"
                                     "  - found: %d/ar\n"},
                      FilterCase{"every_candidate_refused_gives_null",
                                 [](const scratch_dir& s) {
                                   s.file("a/ar", 0755);
                                   // This link leads to the very file refused just before, yet the
                                   // filter is asked again under the candidate's own path, b/ar.
                                   // The lookup does not drop repeated files by itself.
                                   s.link("b/ar", "../a/ar");
                                 },
                                 {"a/", "b/"},
                                 {"a/ar", "b/ar"},
                                 nullptr,
                                 {"a/ar", "b/ar"},
                                 "  - passed over %a/ar: refused by the test\n  - passed over "
                                 "%b/ar: refused by the test\n"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.label); });

// What the filter was told of the candidates it was asked about.
struct SeenFiles {
  // Filled in step with the vector below, so the same index in both refers to one candidate.
  std::vector<std::string> paths;
  std::vector<dir_list_file> files;
};

const char* record_file(const char* path, const dir_list_file* file, void* context) {
  SeenFiles* into = static_cast<SeenFiles*>(context);
  into->paths.emplace_back(path);
  // Copies the record, so the test can read it after the lookup without relying on the pointer the
  // filter was given. Returning null accepts the candidate, so the lookup ends with the first one
  // recorded.
  into->files.push_back(*file);
  return nullptr;
}

// The filter's record holds the candidate's stat() with links followed: the
// file a link leads to, which is how a caller tells one file under several
// names.
TEST_F(DirList, FilterRecordHoldsWhatStatSaysOfTheFileALinkLeadsTo) {
  scratch_dir s;
  // The contents are 7 bytes, while the link's own size would be the 10 bytes of its target text
  // "../real/ar". The size checked below thus shows that the link was followed, as do the
  // regular-file type and the unusual mode 0751.
  std::string real = s.file("real/ar", 0751, "seven b");
  s.link("a/ar", "../real/ar");
  OwnedList l;
  dir_list_append(&l.list, s.path("a/").c_str());
  struct stat want;
  ASSERT_EQ(stat(real.c_str(), &want), 0);
  SeenFiles seen;
  Owned got(dir_list_locate_filtered(&l.list, "ar", X_OK, record_file, &seen));
  EXPECT_EQ(got.str(), s.path("a/ar"));
  ASSERT_EQ(seen.paths, std::vector<std::string>{s.path("a/ar")});
  const dir_list_file& file = seen.files[0];
  EXPECT_EQ(file.device, static_cast<std::uint64_t>(want.st_dev));
  EXPECT_EQ(file.inode, static_cast<std::uint64_t>(want.st_ino));
  EXPECT_EQ(file.size, 7u);
  EXPECT_EQ(file.mode, static_cast<std::uint32_t>(S_IFREG | 0751));
}

// A candidate whose size or time needs more than 32 bits is examined, found
// and described like any other, also on a 32-bit system.
TEST_F(DirList, CandidatesBeyond32BitFieldsAreFound) {
  // The 64-bit type has to come before the shift, as 5 << 30 does not fit a 32-bit int. The value
  // is 5368709123; cut to 32 bits it would read 1073741827, so a truncated size cannot pass for
  // the right one.
  constexpr std::uint64_t big_size = (std::uint64_t{5} << 30) + 3;
  const struct {
    const char* what;
    std::uint64_t size;
    // Returns an empty string when the file could be given the property, otherwise the reason why
    // not. The size is ignored by the row that only changes the date, where the file stays empty
    // and 0 is expected.
    std::string (*make)(const std::string& path, std::uint64_t size);
  } cases[] = {
      {"a sparse file of 5 GiB", big_size, extend_sparse},
      {"a file dated after January 2038", 0,
       [](const std::string& path, std::uint64_t) { return set_file_time(path, after_2038); }},
  };
  std::string not_held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir s;
    const std::string file = s.file("dir/ar", 0755);
    const std::string why = c.make(file, c.size);
    // A file system that cannot hold one kind of file must not hide the other case, so the reason
    // is collected and the loop goes on. The skip comes only after both cases had their turn.
    if (!why.empty()) {
      not_held += std::string(not_held.empty() ? "" : "; ") + c.what + ": " + why;
      continue;
    }
    OwnedList l;
    dir_list_append(&l.list, s.path("dir/").c_str());
    SeenFiles seen;
    Owned got(dir_list_locate_filtered(&l.list, "ar", X_OK, record_file, &seen));
    EXPECT_EQ(got.str(), file);
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_EQ(seen.files[0].size, c.size);
  }
  if (!not_held.empty()) GTEST_SKIP() << "the scratch file system cannot hold " << not_held;
}

TEST_F(DirList, FilteredLookupOfAnAbsoluteNameAsksNothing) {
  scratch_dir s;
  std::string file = s.file("bin/tool", 0755);
  OwnedList l;
  FilterLog log;
  log.root = s.path();
  // The filter would refuse this very file if it were asked, so getting the path back together
  // with an empty log shows that absolute names bypass the filter.
  log.refused = {"bin/tool"};
  Owned got(dir_list_locate_filtered(&l.list, file.c_str(), X_OK, test_filter, &log));
  EXPECT_EQ(got.str(), file);
  EXPECT_TRUE(log.asked.empty());
}

TEST_F(DirList, NullFilterTakesWhatTheLookupTakes) {
  scratch_dir s;
  // With no filter the lookup's own tests still apply: this directory must be passed over by both
  // calls, which then have to agree on b/ar.
  s.dir("a/ar");
  s.file("b/ar", 0755);
  OwnedList l;
  dir_list_add_string((s.path("a") + ":" + s.path("b")).c_str(), &l.list);
  Owned filtered(dir_list_locate_filtered(&l.list, "ar", X_OK, nullptr, nullptr));
  Owned plain(dir_list_locate(&l.list, "ar", X_OK));
  EXPECT_EQ(filtered.str(), s.path("b/ar"));
  EXPECT_EQ(plain.str(), filtered.str());
}

TEST_F(DirList, NothingIsPrintedWhileTraceIsOff) {
  OwnedList l;
  testing::internal::CaptureStderr();
  // Covers both sources of trace text, the splitting of a string and the lookup, within one
  // capture.
  dir_list_add_string("a:b", &l.list);
  Owned got(dir_list_locate(&l.list, "none", 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
