/*
 * Exercises the path functions that let a moved program find its companion directories: relocation
 * with and without link resolution, the PATH search, and the helpers that clean, split, resolve
 * and take the base name of a path. Expected strings sit in tables, and results are compared as
 * text through Owned, whose str() reads "<null>" for a null pointer. Cases that need files build
 * them under a scratch_dir, then set PATH and the working directory before the call, because the
 * search and link resolution depend on both. The allocation test reruns the same calls with one
 * allocation failing at a time.
 */
#include "search/relocate.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "guarded_text.h"
#include "saved_state.h"

namespace {

using search_test::GuardedText;
using search_test::Owned;
using search_test::SavedCwd;
using search_test::SavedEnv;

// These two share "/usr/local/", so relocating from one to the other takes one step up out of bin
// and then down into "lib/krel/". That is why most expected results end in "../lib/krel/".
constexpr const char* kBin = "/usr/local/bin/";
constexpr const char* kLib = "/usr/local/lib/krel/";

// access() follows links, so a dangling link counts as absent, as does a path that may not be
// looked up.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// ---- relocation without a PATH search --------------------------------------

struct RelocateCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* label;
  const char* program;
  const char* bin_dir;
  const char* target_dir;
  const char* result;  // null: no relocation
};

class RelocateTable : public ::testing::TestWithParam<RelocateCase> {};

TEST_P(RelocateTable, GivesTheTargetBesideTheProgram) {
  const RelocateCase& c = GetParam();
  // The form that keeps links works on the text alone, so its expected result holds whether or not
  // the program exists on this host.
  Owned kept(relocated_prefix_keep_links(c.program, c.bin_dir, c.target_dir));
  // A null result is tested on its own, because c.result can't be turned into a string when it is
  // null.
  if (c.result == nullptr) {
    EXPECT_TRUE(kept.null()) << kept.str();
  } else {
    EXPECT_EQ(kept.str(), c.result);
  }
  // With link resolution the same holds as long as nothing on this host
  // resolves the program's path to something else.
  if (exists(c.program))
    GTEST_SKIP() << c.program << " exists here; only the kept-links form was checked";
  // The path doesn't exist here, so resolution falls back to the text as given. Comparing through
  // str() also covers the null rows, where both sides read "<null>".
  Owned resolved(relocated_prefix(c.program, c.bin_dir, c.target_dir));
  EXPECT_EQ(resolved.str(), kept.str());
}

// The result is the program's directory, one "../" for each component of bin_dir beyond the prefix
// it shares with the target, then the rest of the target. In only_root_shared just "/" is common,
// so usr, local and bin give three "../" before "opt/krel/lib/". Components compare as text with
// their slashes: "bin" without a slash differs from the program's "bin/", so
// bin_dir_without_final_slash counts as moved, and so does "usr//". Null means that the program is
// already in bin_dir, that nothing is shared or that an input is empty.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, RelocateTable,
    ::testing::Values(
        RelocateCase{"moved_lib", "/opt/x/bin/krel-ar", kBin, kLib, "/opt/x/bin/../lib/krel/"},
        RelocateCase{"moved_libexec", "/opt/x/bin/krel-ar", kBin, "/usr/local/libexec/krel/",
                     "/opt/x/bin/../libexec/krel/"},
        RelocateCase{"not_moved", "/usr/local/bin/krel-ar", kBin, kLib, nullptr},
        RelocateCase{"shallow_program_dir", "/a/krel-ar", kBin, kLib, "/a/../lib/krel/"},
        RelocateCase{"only_root_shared", "/srv/t/bin/krel-ar", kBin, "/opt/krel/lib/",
                     "/srv/t/bin/../../../opt/krel/lib/"},
        RelocateCase{"target_is_bin_dir", "/opt/x/bin/krel-ar", kBin, kBin, "/opt/x/bin/"},
        RelocateCase{"target_below_bin_dir", "/opt/x/bin/krel-ar", kBin, "/usr/local/bin/sub/",
                     "/opt/x/bin/sub/"},
        RelocateCase{"target_above_bin_dir", "/opt/x/bin/krel-ar", kBin, "/usr/local/",
                     "/opt/x/bin/../"},
        RelocateCase{"target_without_final_slash", "/opt/x/bin/krel-ar", kBin,
                     "/usr/local/lib/krel", "/opt/x/bin/../lib/krel"},
        RelocateCase{"bin_dir_without_final_slash", "/usr/local/bin/krel-ar", "/usr/local/bin",
                     kLib, "/usr/local/bin/../lib/krel/"},
        RelocateCase{"nothing_shared_gives_null", "/opt/x/bin/krel-ar", "bin/", "lib/", nullptr},
        RelocateCase{"program_in_root_is_moved", "/krel-ar", kBin, kLib, "/../lib/krel/"},
        RelocateCase{"doubled_slashes_compare_textually", "/usr//local/bin/krel-ar", kBin, kLib,
                     "/usr//local/bin/../lib/krel/"},
        RelocateCase{"empty_program_gives_null", "", kBin, kLib, nullptr},
        RelocateCase{"high_bytes_copied", "/\xc3\xa9/\xff/krel-ar", kBin, kLib,
                     "/\xc3\xa9/\xff/../lib/krel/"}),
    [](const ::testing::TestParamInfo<RelocateCase>& info) {
      return std::string(info.param.label);
    });

TEST(SearchRelocate, NullInputsGiveNull) {
  // One argument is null in each row, so each of the three is checked alone with the other two
  // valid.
  const char* rows[][3] = {
      {nullptr, kBin, kLib},
      {"/opt/x/bin/krel-ar", nullptr, kLib},
      {"/opt/x/bin/krel-ar", kBin, nullptr},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(relocated_prefix(r[0], r[1], r[2]), nullptr);
    EXPECT_EQ(relocated_prefix_keep_links(r[0], r[1], r[2]), nullptr);
  }
}

// An empty string is a different input from a null pointer but ends the same way: it has no
// components, so there is no common prefix to relocate from.
TEST(SearchRelocate, EmptyBinOrTargetDirectoryGivesNull) {
  Owned no_bin(relocated_prefix_keep_links("/opt/x/bin/krel-ar", "", kLib));
  Owned no_target(relocated_prefix_keep_links("/opt/x/bin/krel-ar", kBin, ""));
  EXPECT_TRUE(no_bin.null()) << no_bin.str();
  EXPECT_TRUE(no_target.null()) << no_target.str();
}

TEST(SearchRelocate, AHundredKilobyteProgramPathIsUsedAsWritten) {
  // The loop stops at 102401 bytes, one slash plus 51200 times "d/", so dir ends in a slash and
  // the name can follow directly.
  std::string dir = "/";
  while (dir.size() < 100 * 1024) dir += "d/";
  std::string program = dir + "krel-ar";
  Owned kept(relocated_prefix_keep_links(program.c_str(), kBin, kLib));
  EXPECT_EQ(kept.str(), dir + "../lib/krel/");
  // A path this long is beyond what realpath() accepts, so the resolving form falls back to the
  // text and must agree with the other form.
  Owned resolved(relocated_prefix(program.c_str(), kBin, kLib));
  EXPECT_EQ(resolved.str(), dir + "../lib/krel/");
}

// ---- symbolic links ---------------------------------------------------------

TEST(SearchRelocate, LinksAreResolvedOnlyByTheResolvingForm) {
  scratch_dir s;
  s.file("opt/x/bin/krel-ar", 0755);
  // The link's target is absolute, and link() hands back the path of the link itself, not of its
  // target. The two forms therefore start from different directories.
  std::string link = s.link("usr/bin/krel-ar", s.path("opt/x/bin/krel-ar"));
  Owned resolved(relocated_prefix(link.c_str(), kBin, kLib));
  Owned kept(relocated_prefix_keep_links(link.c_str(), kBin, kLib));
  EXPECT_EQ(resolved.str(), s.path("opt/x/bin/../lib/krel/"));
  EXPECT_EQ(kept.str(), s.path("usr/bin/../lib/krel/"));
}

// Whether a program counts as moved depends on the form: once resolved, the link lies in bin
// itself and there is nothing to relocate, while the link's own directory differs from bin and
// gives a result.
TEST(SearchRelocate, LinkIntoTheBinDirectoryIsNotMoved) {
  scratch_dir s;
  s.file("usr/local/bin/krel-ar", 0755);
  // A relative target is read from the link's directory, so this one leads from elsewhere/ up to
  // the scratch root and down into usr/local/bin.
  std::string link = s.link("elsewhere/krel-ar", "../usr/local/bin/krel-ar");
  // The bin directory has to lie under the scratch root here, because the resolved program path is
  // compared with it as text.
  std::string bin = s.path("usr/local/bin/");
  std::string lib = s.path("usr/local/lib/krel/");
  Owned resolved(relocated_prefix(link.c_str(), bin.c_str(), lib.c_str()));
  Owned kept(relocated_prefix_keep_links(link.c_str(), bin.c_str(), lib.c_str()));
  EXPECT_TRUE(resolved.null()) << resolved.str();
  EXPECT_EQ(kept.str(), s.path("elsewhere/../lib/krel/"));
}

TEST(SearchRelocate, DotsInTheProgramPathAreResolvedOnlyByTheResolvingForm) {
  scratch_dir s;
  s.file("usr/local/bin/krel-ar", 0755);
  // This directory must exist: realpath() looks up "other" before it takes the ".." back. Without
  // it resolution would fail, the path would be used as written, and the result would not be null.
  s.dir("usr/local/other");
  std::string program = s.path("usr/local/other/../bin/krel-ar");
  std::string bin = s.path("usr/local/bin/");
  std::string lib = s.path("usr/local/lib/krel/");
  Owned resolved(relocated_prefix(program.c_str(), bin.c_str(), lib.c_str()));
  Owned kept(relocated_prefix_keep_links(program.c_str(), bin.c_str(), lib.c_str()));
  EXPECT_TRUE(resolved.null()) << resolved.str();
  EXPECT_EQ(kept.str(), s.path("usr/local/other/../bin/../lib/krel/"));
}

// ---- the PATH search ---------------------------------------------------------

// Each row runs with its own PATH, in a working directory "cwd" under the
// scratch root. "@" in PATH and in the results stands for the root.
struct PathCase {
  const char* label;
  // Creates the row's files before PATH is set. It is a plain function pointer, so the lambdas in
  // the table can't capture anything and get the scratch directory as their argument.
  void (*build)(const scratch_dir&);
  // Unset and empty are different cases: unset means no search at all, while "" is one empty
  // element, which stands for the working directory.
  const char* path;  // null: PATH unset
  const char* program;
  const char* resolved;  // relocated_prefix; null: no result
  const char* kept;      // relocated_prefix_keep_links
  // Must not be null, since it goes to at_root() without a check. A program that isn't found comes
  // back as the name it was given.
  const char* found;     // program_path_dup
};

// Replaces each '@' with the scratch root, which isn't known until the test runs, so the tables
// can be written as constants. With root "/r", "@/a:@/b" becomes "/r/a:/r/b". The text must not be
// null.
std::string at_root(const char* text, const scratch_dir& s) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '@') {
      out += s.path();
    } else {
      out += *p;
    }
  }
  return out;
}

class RelocatePathSearch : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelocatePathSearch, FindsTheProgramAlongPath) {
  const PathCase& c = GetParam();
  scratch_dir s;
  s.dir("cwd");
  c.build(s);
  SavedEnv path("PATH");
  // Setting "" here instead would start a search: the row with an empty value finds "./krel-ar",
  // the row with PATH unset keeps "krel-ar".
  if (c.path == nullptr) {
    path.unset();
  } else {
    path.set(at_root(c.path, s));
  }
  SavedCwd cwd;
  // Empty PATH elements and bare names are looked up from here, so the directory must be entered
  // before any of the calls below.
  cwd.enter(s.path("cwd"));
  Owned resolved(relocated_prefix(c.program, kBin, kLib));
  Owned kept(relocated_prefix_keep_links(c.program, kBin, kLib));
  EXPECT_EQ(resolved.str(), c.resolved ? at_root(c.resolved, s) : "<null>");
  EXPECT_EQ(kept.str(), c.kept ? at_root(c.kept, s) : "<null>");

  // The program as found, and both relocations made from it as the header
  // says: the same results with one search and one link resolution.
  Owned found(program_path_dup(c.program));
  EXPECT_EQ(found.str(), at_root(c.found, s));
  // When the found name can't be resolved this is a plain copy of it, so the step below also works
  // for rows where nothing was found.
  Owned real(real_path_dup(found.s));
  // The search must not run a second time on these inputs. Both results have to match the one-call
  // forms, the null results of the empty name included.
  Owned resolved_once(relocated_prefix_keep_links(real.s, kBin, kLib));
  Owned kept_once(relocated_prefix_keep_links(found.s, kBin, kLib));
  EXPECT_EQ(resolved_once.str(), resolved.str());
  EXPECT_EQ(kept_once.str(), kept.str());
}

// An empty element is tried as "./", so the program is found as "./krel-ar" and its kept
// relocation is "./../lib/krel/". A name found nowhere has no directory part, which leaves just
// "../lib/krel/". If PATH is unset but the file lies in the working directory, the kept form still
// gives "../lib/krel/", while the resolving form finds the real file and gives
// "@/cwd/../lib/krel/". A name that contains a slash skips the search.
INSTANTIATE_TEST_SUITE_P(
    Table, RelocatePathSearch,
    ::testing::Values(
        PathCase{"found_after_empty_element_in_home_bin",
                 [](const scratch_dir& s) { s.file("home/u/bin/krel-ar", 0755); },
                 "@/home/u/bin::/usr/bin", "krel-ar", "@/home/u/bin/../lib/krel/",
                 "@/home/u/bin/../lib/krel/", "@/home/u/bin/krel-ar"},
        PathCase{"found_nowhere_stays_bare", [](const scratch_dir& s) { s.dir("empty"); },
                 "@/empty", "krel-ar", "../lib/krel/", "../lib/krel/", "krel-ar"},
        PathCase{"empty_element_is_the_working_directory",
                 [](const scratch_dir& s) {
                   s.file("cwd/krel-ar", 0755);
                   // A second match further along PATH: a search that skipped the empty element
                   // would return this one and fail the row.
                   s.file("later/krel-ar", 0755);
                 },
                 ":@/later", "krel-ar", "@/cwd/../lib/krel/", "./../lib/krel/", "./krel-ar"},
        PathCase{"empty_value_is_one_empty_element",
                 [](const scratch_dir& s) { s.file("cwd/krel-ar", 0755); }, "", "krel-ar",
                 "@/cwd/../lib/krel/", "./../lib/krel/", "./krel-ar"},
        PathCase{"directory_of_that_name_passed_over",
                 [](const scratch_dir& s) {
                   // Directories normally carry execute permission, so a check of that permission
                   // alone would accept this one.
                   s.dir("cwd/krel-ar");
                   s.file("b/krel-ar", 0755);
                 },
                 ":@/b", "krel-ar", "@/b/../lib/krel/", "@/b/../lib/krel/", "@/b/krel-ar"},
        PathCase{"non_executable_file_passed_over",
                 [](const scratch_dir& s) {
                   // The file exists but has no execute bit, so a check for existence alone would
                   // stop here instead of going on to b.
                   s.file("a/krel-ar", 0644);
                   s.file("b/krel-ar", 0755);
                 },
                 "@/a:@/b", "krel-ar", "@/b/../lib/krel/", "@/b/../lib/krel/", "@/b/krel-ar"},
        PathCase{"element_with_final_slash_gets_no_second",
                 [](const scratch_dir& s) { s.file("b/krel-ar", 0755); }, "@/b/", "krel-ar",
                 "@/b/../lib/krel/", "@/b/../lib/krel/", "@/b/krel-ar"},
        PathCase{"link_on_path_resolved_only_by_resolving_form",
                 [](const scratch_dir& s) {
                   s.file("opt/x/bin/krel-ar", 0755);
                   // Read from usr/bin, the target climbs two levels to the scratch root and then
                   // goes down to opt/x/bin.
                   s.link("usr/bin/krel-ar", "../../opt/x/bin/krel-ar");
                 },
                 "@/usr/bin", "krel-ar", "@/opt/x/bin/../lib/krel/", "@/usr/bin/../lib/krel/",
                 "@/usr/bin/krel-ar"},
        PathCase{"dangling_link_on_path_passed_over",
                 [](const scratch_dir& s) {
                   // The name is there but nothing called "missing" lies beside it, so a check
                   // that follows the link fails and the search goes on.
                   s.link("a/krel-ar", "missing");
                   s.file("b/krel-ar", 0755);
                 },
                 "@/a:@/b", "krel-ar", "@/b/../lib/krel/", "@/b/../lib/krel/", "@/b/krel-ar"},
        PathCase{"relative_path_with_slash_not_searched",
                 [](const scratch_dir& s) { s.file("p/bin/krel-ar", 0755); }, "@/p", "bin/krel-ar",
                 "bin/../lib/krel/", "bin/../lib/krel/", "bin/krel-ar"},
        PathCase{"unset_path_no_search_but_link_resolution",
                 [](const scratch_dir& s) { s.file("cwd/krel-ar", 0755); }, nullptr, "krel-ar",
                 "@/cwd/../lib/krel/", "../lib/krel/", "krel-ar"},
        PathCase{"empty_name_never_found", [](const scratch_dir& s) { s.dir("a"); }, "@/a::", "",
                 nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// The candidate buffer is sized name + max(PATH + 1, 2) + 1 and lives on the
// stack up to 4031 bytes. Each row fills it exactly, around that boundary and
// far beyond; the sanitizer build reports any overrun of either buffer.
TEST(SearchRelocate, PathSearchCandidateBufferOnStackAndHeap) {
  scratch_dir s;
  s.file("bin/krel-ar", 0755);
  SavedEnv path("PATH");
  SavedCwd cwd;
  cwd.enter(s.path());
  const std::size_t name_len = std::strlen("krel-ar");
  // 4031 is the last size that fits the stack buffer and 4032 the first that needs the heap. The
  // other sizes lie at some distance on either side.
  for (std::size_t size : {std::size_t{4000}, std::size_t{4030}, std::size_t{4031},
                           std::size_t{4032}, std::size_t{4080}}) {
    SCOPED_TRACE(size);
    // One element that is found, padded with slashes to the wanted length:
    // the candidate is element + '/' + name + NUL, exactly `size` bytes.
    std::size_t element_len = size - name_len - 2;
    // The subtraction in the next statement is unsigned. A scratch root too long for the size
    // would wrap it into an enormous padding, so the test stops here instead.
    ASSERT_GT(element_len, s.path().size() + 4);
    std::string element = s.path() + std::string(element_len - s.path().size() - 3, '/') + "bin";
    ASSERT_EQ(element.size(), element_len);
    path.set(element);
    Owned kept(relocated_prefix_keep_links("krel-ar", kBin, kLib));
    // The kept form repeats the element with all its padding slashes, whereas the resolving form
    // below folds them away.
    EXPECT_EQ(kept.str(), element + "/../lib/krel/");
    Owned resolved(relocated_prefix("krel-ar", kBin, kLib));
    EXPECT_EQ(resolved.str(), s.path("bin/../lib/krel/"));
  }
  // A hundred-kilobyte element that no file can sit under, then the real one.
  std::string huge = s.path() + "/none" + std::string(100 * 1024, '/');
  path.set(huge + ":" + s.path("bin"));
  Owned kept(relocated_prefix_keep_links("krel-ar", kBin, kLib));
  // The failed first element must not end the search, nor leave anything behind in the candidate
  // buffer that would spoil the shorter second one.
  EXPECT_EQ(kept.str(), s.path("bin/../lib/krel/"));
}

TEST(SearchRelocate, PathSearchOfAProgramNameBeyondTheStackBuffer) {
  scratch_dir s;
  SavedEnv path("PATH");
  path.set(s.path("bin") + ":" + s.path("other"));
  SavedCwd cwd;
  cwd.enter(s.path());
  // Neither directory on PATH is created and no file has this name, so the name comes back bare.
  // It has no directory part, which is why both forms give the relative result.
  std::string name(5000, 'k');
  Owned kept(relocated_prefix_keep_links(name.c_str(), kBin, kLib));
  Owned resolved(relocated_prefix(name.c_str(), kBin, kLib));
  EXPECT_EQ(kept.str(), "../lib/krel/");
  EXPECT_EQ(resolved.str(), "../lib/krel/");
}

// A short PATH, whose longest element with its '/' may be no longer than the
// "./" of an empty one, and a bare name of about 4 KiB: the candidate buffer
// is measured for the longer of the two, whether it lies on the stack or the
// heap. Each row's longest candidate is 4031 bytes (the stack buffer full),
// one more or far more; nothing is found, and the name comes back. The
// sanitizer build reports a byte written past either buffer.
TEST(SearchRelocate, ShortPathAndANameOfAboutFourKilobytes) {
  scratch_dir s;
  SavedEnv path("PATH");
  SavedCwd cwd;
  cwd.enter(s.path());
  const struct {
    const char* label;
    const char* path;
    std::size_t candidate;  // bytes of the longest candidate, its NUL included
  } rows[] = {
      {"two bytes, the stack buffer full", "ab", 4031},
      {"two bytes, one byte past the stack buffer", "ab", 4032},
      {"two bytes, on the heap", "ab", 4100},
      {"empty, one empty element", "", 4032},
      {"one byte", "a", 4032},
      {"two empty elements", ":", 4032},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    path.set(row.path);
    // Length of the longest element, with an empty one counted as 1 because it is tried as ".".
    // This holds for ":" too, whose two elements are both empty.
    const std::size_t element = std::max<std::size_t>(std::strlen(row.path), 1);
    // Takes off the element, the '/' and the NUL. For "ab" and 4031 the name is 4027 bytes: 3 for
    // "ab/", 4027 for the name and 1 for the NUL make 4031. For "" and 4032 it is 4029, with 2 for
    // "./".
    const std::string name(row.candidate - element - 2, 'k');
    Owned found(program_path_dup(name.c_str()));
    EXPECT_EQ(found.str(), name);
  }
}

TEST(SearchRelocate, PathOfTenThousandElementsIsSearchedInOrder) {
  scratch_dir s;
  s.file("last/krel-ar", 0755);
  s.file("later/krel-ar", 0755);
  std::string value;
  // None of these 9999 directories exists, so the search has to pass them all before it reaches a
  // match.
  for (int i = 0; i < 9999; ++i) value += s.path("n") + std::to_string(i) + ":";
  // Both directories hold the program, so the result shows that the earlier element wins.
  value += s.path("last") + ":" + s.path("later");
  SavedEnv path("PATH");
  path.set(value);
  Owned kept(relocated_prefix_keep_links("krel-ar", kBin, kLib));
  EXPECT_EQ(kept.str(), s.path("last/../lib/krel/"));
}

// ---- allocation failures -------------------------------------------------------

// Every allocation of the relocation and its helpers (the PATH search's
// candidate buffer and its copy, the component lists, the results, the link
// resolution's texts), made to fail in turn: the answer is null, never
// another result, and nothing is left allocated (the memory checks and the
// sanitizer build count the leaks). Only the resolving relocation has a way
// round a failure: where the resolution gives up it takes the path as given,
// which is canonical here, so it may still give the right result.
TEST(SearchAllocationFailures, EachGivesNullAndNeverAnotherResult) {
#ifndef KREL_TEST_FAILING_ALLOC
  GTEST_SKIP() << "this linker cannot put the failing allocation seam (--wrap) before the library";
#else
  scratch_dir s;
  s.file("bin/krel-ar", 0755);
  SavedEnv path("PATH");
  // Longer than the PATH search's stack buffer: its candidate comes from malloc().
  path.set(s.path("none") + std::string(5000, '/') + ":" + s.path("bin"));
  const std::string program = s.path("opt/x/bin/krel-ar");
  const struct {
    const char* label;
    std::string (*call)(const std::string& program);
    std::string want;
    // True where a failure inside link resolution may still end in the wanted result, so the loop
    // below accepts that as well as null.
    bool resolves;
  } rows[] = {
      {"relocated_prefix",
       [](const std::string& p) { return Owned(relocated_prefix(p.c_str(), kBin, kLib)).str(); },
       s.path("opt/x/bin/../lib/krel/"), true},
      {"relocated_prefix_keep_links, a bare name along PATH",
       [](const std::string&) {
         return Owned(relocated_prefix_keep_links("krel-ar", kBin, kLib)).str();
       },
       s.path("bin/../lib/krel/"), false},
      {"program_path_dup, a bare name along PATH",
       [](const std::string&) { return Owned(program_path_dup("krel-ar")).str(); },
       s.path("bin/krel-ar"), false},
      {"lexical_path_dup",
       [](const std::string& p) { return Owned(lexical_path_dup((p + "/../..").c_str())).str(); },
       s.path("opt/x/"), false},
      {"split_dirs",
       [](const std::string&) {
         // The result is an array and not a single string, so it can't go through Owned. It is
         // joined into one text, with '|' marking the cuts, and must be freed before returning or
         // the leak count would include it.
         char** dirs = split_dirs("/usr/local/bin/", nullptr);
         // The same text that Owned gives for null, so one comparison below serves all the rows.
         if (dirs == nullptr) return std::string("<null>");
         std::string joined;
         for (char** d = dirs; *d != nullptr; ++d) joined += std::string(*d) + "|";
         free_split_dirs(dirs);
         return joined;
       },
       "/|usr/|local/|bin/|", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // With 0 armed nothing fails. This run proves that the row works undisturbed and counts its
    // allocations, which sets how many rounds follow.
    failing_alloc_arm(0);
    EXPECT_EQ(row.call(program), row.want);
    // Read before anything else runs, so that the count belongs to the call above.
    const long calls = failing_alloc_calls();
    // A count of zero would let the loop below pass without testing anything.
    EXPECT_GT(calls, 0);
    for (long n = 1; n <= calls; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
      // Armed after the trace text is built and directly before the call, so that the nth
      // allocation is counted from the call's own start.
      failing_alloc_arm(n);
      const std::string got = row.call(program);
      // Disarmed before the comparison, so that a failure still pending can't strike the test's
      // own work.
      failing_alloc_arm(0);
      if (row.resolves && got == row.want) continue;
      EXPECT_EQ(got, "<null>");
    }
  }
#endif
}

// ---- lexical_path_dup ----------------------------------------------------------

struct LexicalCase {
  const char* label;
  const char* path;
  const char* result;
};

class LexicalPath : public ::testing::TestWithParam<LexicalCase> {};

// Each path also lies against unreadable pages, before its first byte and
// after its terminator: the walk reads nothing outside it (the empty path
// included, which has no last byte to look at).
TEST_P(LexicalPath, TakesDotsBackOnTheText) {
  const LexicalCase& c = GetParam();
  Owned got(lexical_path_dup(c.path));
  EXPECT_EQ(got.str(), c.result);
  // One placement catches a read before the first byte, the other a read past the terminator. A
  // single string can't be held tight against both.
  for (GuardedText::side where :
       {GuardedText::side::at_page_start, GuardedText::side::at_page_end}) {
    GuardedText guarded(c.path, where);
    Owned from_guarded(lexical_path_dup(guarded.c_str()));
    EXPECT_EQ(from_guarded.str(), c.result);
  }
}

// A ".." removes the name before it. In tool_directory_entry the first one removes bin and the
// next four remove v, t, krel and lib, which leaves "/opt/x/" and then "t/bin/". With no name left
// to remove, ".." is dropped at the root but kept in a relative path, so "a/../../b/" gives
// "../b/". A relative path that cancels out becomes "./", not an empty string, and a final "." or
// ".." leaves a slash at the end because it names a directory.
INSTANTIATE_TEST_SUITE_P(
    Table, LexicalPath,
    ::testing::Values(LexicalCase{"tool_directory_entry",
                                  "/opt/x/bin/../lib/krel/t/v/../../../../t/bin/", "/opt/x/t/bin/"},
                      LexicalCase{"plugin_directory_entry", "/usr/local/bin/../libexec/krel/t/v/",
                                  "/usr/local/libexec/krel/t/v/"},
                      LexicalCase{"relative_start", "./../lib/krel/", "../lib/krel/"},
                      LexicalCase{"relative_climbs_above_its_start", "a/../../b/", "../b/"},
                      LexicalCase{"leading_dot_dots_kept", "../../x", "../../x"},
                      LexicalCase{"root_has_no_parent", "/../../a/", "/a/"},
                      LexicalCase{"everything_taken_back_absolute", "/a/b/../../", "/"},
                      LexicalCase{"everything_taken_back_relative", "a/b/../..", "./"},
                      LexicalCase{"slash_runs_and_dots_go", "//a//./b///", "/a/b/"},
                      LexicalCase{"final_dot_names_a_directory", "/a/b/.", "/a/b/"},
                      LexicalCase{"final_dot_dot_names_a_directory", "/a/b/c/..", "/a/b/"},
                      LexicalCase{"no_final_slash_stays_without", "/a/./b", "/a/b"},
                      LexicalCase{"lone_dot", ".", "./"}, LexicalCase{"lone_slash", "/", "/"},
                      LexicalCase{"empty_stays_empty", "", ""},
                      LexicalCase{"names_that_only_start_with_dots", "/a/.../..b/.c/",
                                  "/a/.../..b/.c/"},
                      LexicalCase{"high_bytes_kept", "/\xc3\xa9/x/../\xff/", "/\xc3\xa9/\xff/"},
                      // Only Windows has drive letters: here "c:" is a name.
                      LexicalCase{"drive_letter_is_a_name", "c:/../b", "b"}),
    [](const ::testing::TestParamInfo<LexicalCase>& info) {
      return std::string(info.param.label);
    });

// The file system is never asked: a link on the way does not change the text.
TEST(SearchLexicalPath, LinksOnTheWayAreNotFollowed) {
  scratch_dir s;
  s.dir("real/inner");
  // For the file system farm/bin/.. is real, since the link leads to real/inner. The text alone
  // gives farm, and that is what the test expects.
  s.link("farm/bin", "../real/inner");
  const std::string through_link = s.path("farm/bin/../lib/");
  Owned got(lexical_path_dup(through_link.c_str()));
  EXPECT_EQ(got.str(), s.path("farm/lib/"));
}

TEST(SearchLexicalPath, LongPathOfManyComponents) {
  std::string path = "/";
  std::string want = "/";
  for (int i = 0; i < 5000; ++i) {
    const std::string name = std::to_string(i);
    // Each round adds a name that stays and an "x" that the ".." takes back, so additions and
    // removals alternate along the whole path and the result still grows to 5000 names.
    path.append("d").append(name).append("/x/../");
    want.append("d").append(name).append("/");
  }
  Owned got(lexical_path_dup(path.c_str()));
  EXPECT_EQ(got.str(), want);
}

// ---- split_dirs --------------------------------------------------------------

struct SplitCase {
  const char* label;
  const char* path;
  // The pieces with their slashes still attached, so that joining them gives the path back
  // exactly.
  std::vector<std::string> parts;
};

class SplitDirs : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDirs, CutsAfterEachSlashRun) {
  const SplitCase& c = GetParam();
  // A value that no count can have, so the check below shows that split_dirs() really wrote one.
  int count = -7;
  char** dirs = split_dirs(c.path, &count);
  ASSERT_NE(dirs, nullptr);
  std::vector<std::string> got;
  std::string joined;
  // A null pointer ends the array, so it can be walked without the count. The pieces are copied
  // because they are needed for the checks after the walk.
  for (char** d = dirs; *d != nullptr; ++d) {
    got.emplace_back(*d);
    joined += *d;
  }
  EXPECT_EQ(got, c.parts);
  EXPECT_EQ(count, static_cast<int>(c.parts.size()));
  // Cutting must not lose, add or change a byte, doubled slashes included.
  EXPECT_EQ(joined, c.path);
  free_split_dirs(dirs);
  // The count is optional.
  char** again = split_dirs(c.path, nullptr);
  ASSERT_NE(again, nullptr);
  free_split_dirs(again);
}

// A piece is a name with the whole slash run after it: "//usr//lib" gives "//", "usr//" and "lib".
// Slashes at the start form a piece of their own, and a last name without a slash stays without
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitDirs,
    ::testing::Values(SplitCase{"absolute_dir", "/usr/local/bin/", {"/", "usr/", "local/", "bin/"}},
                      SplitCase{
                          "doubled_slashes_stay_inside", "//usr//lib", {"//", "usr//", "lib"}},
                      SplitCase{"root", "/", {"/"}}, SplitCase{"slashes_only", "///", {"///"}},
                      SplitCase{"bare_name", "krel-ar", {"krel-ar"}},
                      SplitCase{"relative_file", "bin/krel-ar", {"bin/", "krel-ar"}},
                      SplitCase{"dots_kept", "./../x", {"./", "../", "x"}},
                      SplitCase{"high_bytes", "\xff/\xc3\xa9", {"\xff/", "\xc3\xa9"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

// Null is the answer for an empty path as well as for a failed allocation, and here the count
// keeps its old value. A caller must therefore test the pointer before using the count.
TEST(SearchSplitDirs, EmptyPathGivesNullAndLeavesCountAlone) {
  int count = 42;
  EXPECT_EQ(split_dirs("", &count), nullptr);
  EXPECT_EQ(count, 42);
}

TEST(SearchSplitDirs, FreeOfNullIsHarmless) { free_split_dirs(nullptr); }

TEST(SearchSplitDirs, LongPathOfManyComponents) {
  std::string path;
  for (int i = 0; i < 10000; ++i) {
    path += 'c';
    path += std::to_string(i);
    path += '/';
  }
  int count = 0;
  char** dirs = split_dirs(path.c_str(), &count);
  ASSERT_NE(dirs, nullptr);
  EXPECT_EQ(count, 10000);
  EXPECT_STREQ(dirs[9999], "c9999/");
  // The terminator comes straight after the last piece, at the index equal to the count.
  EXPECT_EQ(dirs[10000], nullptr);
  free_split_dirs(dirs);
}

// ---- base names ----------------------------------------------------------------

struct BaseCase {
  const char* path;
  // Counted in bytes from the start of path. An offset equal to the length means an empty base
  // name, as for "/usr/bin/", which is 9 bytes long.
  std::size_t offset;  // where the base name starts
};

// This form knows just the slash: a backslash or a drive colon is an ordinary character, so "a\b"
// and "c:x" come back whole.
TEST(SearchBaseName, PointsJustAfterTheLastSlash) {
  const BaseCase rows[] = {
      {"/usr/bin/", 9},  // the end
      {"krel-ar", 0},   {"/usr/bin/ar", 9}, {"a//b", 3}, {"", 0}, {"/", 1}, {"a\\b", 0}, {"c:x", 0},
  };
  for (const BaseCase& r : rows) {
    SCOPED_TRACE(r.path);
    // Compares addresses, not text: the result must point into the string passed in, so it lives
    // as long as that string and isn't freed.
    EXPECT_EQ(base_name(r.path), r.path + r.offset);
  }
}

// The last separator of either kind decides, and a drive prefix is skipped even when no separator
// follows. "D:\dir\file" has its last backslash at offset 6, so the name starts at 7, while
// "c:foo" starts at 2.
TEST(SearchBaseName, DosFormSkipsDriveLetterAndBothSeparators) {
  const BaseCase rows[] = {
      {"c:foo", 2},  {"D:\\dir\\file", 7}, {"1:x", 0},  // a digit is no letter
      {"a/b\\c", 4}, {"a\\b/c", 4},        {"z:", 2},  {"C:/x/", 5},
      {"ab:c", 0},                   // the colon must be the second byte
      {":x", 0},     {"\xe9:x", 0},  // no byte above 127 is a letter
      {"\xc3:x", 0}, {"@:x", 0},     // neighbours of the letter ranges
      {"[:x", 0},    {"`:x", 0},           {"{:x", 0}, {"", 0},
  };
  for (const BaseCase& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(base_name_dos(r.path), r.path + r.offset);
  }
}

TEST(SearchBaseName, DosFormTakesEveryAsciiLetterAsDrive) {
  for (int ch = 0; ch < 256; ++ch) {
    // Where char is signed, bytes from 128 up become negative here, so the loop also covers a
    // letter test that is handed negative values.
    char path[] = {static_cast<char>(ch), ':', 'x', '\0'};
    if (ch == 0 || ch == '/' || ch == '\\') continue;  // a separator or the end would decide alone
    // Written as plain ASCII ranges because isalpha() depends on the locale.
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    EXPECT_EQ(base_name_dos(path), path + (letter ? 2 : 0)) << "byte " << ch;
  }
}

// ---- real_path_dup -----------------------------------------------------------

TEST(SearchRealPath, CanonicalWhenResolvableElseACopy) {
  scratch_dir s;
  s.file("real/file", 0644);
  s.link("alias", "real");
  s.dir("other");
  // Longer than PATH_MAX, so realpath() has to fail, and the text must come back whole and not cut
  // short.
  std::string too_long = "/" + std::string(PATH_MAX + 10, 'x');
  struct Row {
    const char* label;
    std::string in;
    std::string out;
  };
  // The first three rows resolve and give the canonical path. The others can't be resolved and
  // return the input unchanged, so a caller can't tell from the result alone whether resolution
  // took place.
  const Row rows[] = {
      {"link followed", s.path("alias/file"), s.path("real/file")},
      {"dots resolved", s.path("other/../real/./file"), s.path("real/file")},
      {"doubled slashes folded", s.path("real//file"), s.path("real/file")},
      {"missing file copied", s.path("real/none"), s.path("real/none")},
      {"relative missing copied", "no/such/file", "no/such/file"},
      {"empty copied", "", ""},
      {"overlong copied", too_long, too_long},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Owned got(real_path_dup(r.in.c_str()));
    EXPECT_EQ(got.str(), r.out);
    // Even an unchanged path is a new allocation, so the caller can free the result in both cases.
    EXPECT_NE(got.s, r.in.c_str());
  }
}

TEST(SearchRealPath, RelativeNameResolvedFromTheWorkingDirectory) {
  scratch_dir s;
  s.file("dir/file", 0644);
  SavedCwd cwd;
  cwd.enter(s.path("dir"));
  Owned got(real_path_dup("file"));
  EXPECT_EQ(got.str(), s.path("dir/file"));
  Owned dot(real_path_dup("."));
  // The directory comes back without a final slash, unlike what lexical_path_dup() gives for ".".
  EXPECT_EQ(dot.str(), s.path("dir"));
}

}  // namespace
