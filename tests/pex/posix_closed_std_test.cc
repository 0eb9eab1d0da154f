// The runner in a program started with some of its standard descriptors
// closed (a daemon, a cron job, `prog <&- >&-`). Each case runs in a forked
// child that closes them first and reports what it saw through a descriptor
// of its own; every set of closed descriptors must give the very facts that
// all three open give: the same bytes, statuses and error texts, children
// holding nothing above 2, and afterwards exactly the caller's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "pex/pex.h"
#include "runner_text.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::arg_vector;
using posix_test::helper_path;
using posix_test::kHangSeconds;
using posix_test::open_fds;
using posix_test::read_file;
using posix_test::read_stream_all;

std::string bracketed(const std::string& text) { return "[" + text + "]"; }

std::string run_once(int flags, std::vector<std::string> words, const char* outname,
                     const char* errname) {
  arg_vector argv(words);
  int status = -42;
  int err = -1;
  const char* errmsg = pex_run_once(flags, words[0].c_str(), argv.get(), "pex-test", outname,
                                    errname, &status, &err);
  return "run_once=" + text_of(errmsg, err) +
         " status=" + (status == -42 ? "untouched" : describe_status(status));
}

const std::string kNoExtraFds = "extra fds:\n";

std::string h() { return helper_path(); }

struct scenario {
  const char* name;
  // Runs against scratch directory `dir`; returns the facts seen.
  std::function<std::string(const std::string& dir)> run;
  std::string expected;
};

void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

// Without PEX_PIPES the stages meet in a temporary file named after `base`.
pex_runner* new_runner(int create_flags, const std::string& base) {
  return pex_new(create_flags, "pex-test",
                 (create_flags & PEX_PIPES) != 0 ? nullptr : base.c_str());
}

// A stage that says `text` and one that copies it into a file.
std::string two_stages_into_a_file(const std::string& dir, int create_flags, const char* text) {
  const std::string out = dir + "/out", base = dir + "/stage";
  pex_runner* r = new_runner(create_flags, base);
  std::string facts = "launch1=" + launch_words(r, 0, {h(), "say", text, "extra-fds"});
  facts += " launch2=" + launch_words(r, PEX_FINAL, {h(), "cat", "extra-fds"}, out.c_str());
  facts += " statuses=" + statuses(r, 2);
  pex_release(r);
  return facts + " out=" + bracketed(read_file(out));
}

// One stage copying the caller's input, from a file or a pipe, into a file.
std::string input_into_a_file(const std::string& dir, bool through_pipe) {
  const std::string in = dir + "/in", out = dir + "/out";
  pex_runner* r = pex_new(through_pipe ? PEX_PIPES : 0, "pex-test", nullptr);
  std::FILE* input =
      through_pipe ? pex_open_input_pipe(r, 0) : pex_open_input_file(r, 0, in.c_str());
  if (input == nullptr) {
    pex_release(r);
    return "no input stream";
  }
  // The runner closes a file's stream at the launch; a pipe's is the caller's.
  if (!through_pipe) std::fputs("input\n", input);
  std::string facts =
      "launch=" + launch_words(r, PEX_FINAL, {h(), "cat", "extra-fds"}, out.c_str());
  if (through_pipe) {
    std::fputs("input\n", input);
    std::fclose(input);
  }
  facts += " statuses=" + statuses(r, 1);
  pex_release(r);
  return facts + " out=" + bracketed(read_file(out));
}

// One stage read back through pex_output_stream.
std::string output_stream_of(const std::string& dir, int create_flags) {
  const std::string base = dir + "/stage";
  pex_runner* r = new_runner(create_flags, base);
  std::string facts = "launch=" + launch_words(r, 0, {h(), "say", "streamed\n", "extra-fds"});
  std::FILE* output = pex_output_stream(r, 0);
  facts += " stream=" + (output != nullptr ? bracketed(read_stream_all(output)) : "null");
  facts += " statuses=" + statuses(r, 1);
  pex_release(r);
  return facts;
}

std::vector<scenario> scenarios() {
  return {
      {"run_once_with_output_and_error_files",
       [](const std::string& dir) {
         const std::string out = dir + "/out", err = dir + "/err";
         const std::string facts =
             run_once(PEX_FINAL, {h(), "say", "out\n", "saye", "err\n", "extra-fds"}, out.c_str(),
                      err.c_str());
         return facts + " out=" + bracketed(read_file(out)) + " err=" + bracketed(read_file(err));
       },
       "run_once=null status=exit 0 out=[out\n" + kNoExtraFds + "] err=[err\n]"},
      {"run_once_merged_into_the_output_file",
       [](const std::string& dir) {
         const std::string out = dir + "/out";
         const std::string facts =
             run_once(PEX_FINAL | PEX_MERGE_STDERR,
                      {h(), "say", "out\n", "saye", "err\n", "extra-fds"}, out.c_str(), nullptr);
         return facts + " out=" + bracketed(read_file(out));
       },
       "run_once=null status=exit 0 out=[out\nerr\n" + kNoExtraFds + "]"},
      {"failed_start_searched",
       [](const std::string&) {
         return run_once(PEX_FINAL | PEX_PATH_SEARCH, {"pex-test-no-such-program"}, nullptr,
                         nullptr);
       },
       "run_once=execvp ENOENT status=untouched"},
      {"failed_start_merged",
       [](const std::string& dir) {
         return run_once(PEX_FINAL | PEX_MERGE_STDERR, {dir + "/missing"}, nullptr, nullptr);
       },
       "run_once=execv ENOENT status=untouched"},
      {"failed_start_with_output_and_error_files",
       [](const std::string& dir) {
         const std::string out = dir + "/out", err = dir + "/err";
         const std::string facts = run_once(PEX_FINAL | PEX_PATH_SEARCH,
                                            {"pex-test-no-such-program"}, out.c_str(), err.c_str());
         return facts + " out=" + bracketed(read_file(out)) + " err=" + bracketed(read_file(err));
       },
       "run_once=execvp ENOENT status=untouched out=[] err=[]"},
      {"piped_pipeline_into_a_file",
       [](const std::string& dir) { return two_stages_into_a_file(dir, PEX_PIPES, "piped\n"); },
       "launch1=null launch2=null statuses=exit 0,exit 0 out=[piped\n" + kNoExtraFds + kNoExtraFds +
           "]"},
      {"temporary_file_pipeline_into_a_file",
       [](const std::string& dir) { return two_stages_into_a_file(dir, 0, "temp\n"); },
       "launch1=null launch2=null statuses=exit 0,exit 0 out=[temp\n" + kNoExtraFds + kNoExtraFds +
           "]"},
      {"input_from_a_file", [](const std::string& dir) { return input_into_a_file(dir, false); },
       "launch=null statuses=exit 0 out=[input\n" + kNoExtraFds + "]"},
      {"input_from_a_pipe", [](const std::string& dir) { return input_into_a_file(dir, true); },
       "launch=null statuses=exit 0 out=[input\n" + kNoExtraFds + "]"},
      {"output_stream_on_a_pipe",
       [](const std::string& dir) { return output_stream_of(dir, PEX_PIPES); },
       "launch=null stream=[streamed\n" + kNoExtraFds + "] statuses=exit 0"},
      {"output_stream_on_a_temporary_file",
       [](const std::string& dir) { return output_stream_of(dir, 0); },
       "launch=null stream=[streamed\n" + kNoExtraFds + "] statuses=exit 0"},
      {"error_stream",
       [](const std::string& dir) {
         const std::string out = dir + "/out";
         pex_runner* r = pex_new(0, "pex-test", nullptr);
         std::string facts =
             "launch=" + launch_words(r, PEX_FINAL | PEX_STDERR_TO_PIPE,
                                      {h(), "say", "out\n", "saye", "err\n", "extra-fds"},
                                      out.c_str());
         std::FILE* errors = pex_error_stream(r, 0);
         facts += " stream=" + (errors != nullptr ? bracketed(read_stream_all(errors)) : "null");
         facts += " statuses=" + statuses(r, 1);
         pex_release(r);
         return facts + " out=" + bracketed(read_file(out));
       },
       "launch=null stream=[err\n] statuses=exit 0 out=[out\n" + kNoExtraFds + "]"},
  };
}

// Which of 0, 1 and 2 are closed: bit n stands for descriptor n.
std::string closed_name(int closed) {
  if (closed == 0) return "all_open";
  std::string name;
  for (int fd = 0; fd < 3; ++fd) {
    if (closed & (1 << fd)) name += std::to_string(fd) + "_";
  }
  return name + "closed";
}

// Appended piece by piece: GCC 12 takes "[" + text + "]" here for an
// overlapping copy in the release build.
std::string fd_list(const std::vector<int>& fds) {
  std::string text = "[";
  for (int fd : fds) {
    text += ' ';
    text += std::to_string(fd);
  }
  text += ']';
  return text;
}

// Runs `body` in a forked child that has only descriptors 0, 1 and 2 and one
// report descriptor open, then closes those in `closed`. What `body` returns
// goes through the report descriptor, which is the captured standard output:
// anything else that lands on an open standard output shows up as well.
child_outcome run_with_closed(int closed, const std::function<std::string()>& body) {
  return run_child([&] {
    alarm(kHangSeconds);
    const int report = fcntl(1, F_DUPFD_CLOEXEC, 3);
    for (int fd : open_fds()) {
      if (fd > 2 && fd != report) close(fd);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (closed & (1 << fd)) close(fd);
    }
    const std::string facts = body();
    for (size_t done = 0; done < facts.size();) {
      const ssize_t n = write(report, facts.data() + done, facts.size() - done);
      if (n <= 0) _exit(126);
      done += static_cast<size_t>(n);
    }
  });
}

class PosixClosedStandardDescriptors
    : public posix_test::listing_fds<testing::TestWithParam<std::tuple<scenario, int>>> {};

TEST_P(PosixClosedStandardDescriptors, GiveTheSameResultsAsWithAllThreeOpen) {
  // Named one by one: a lambda may not capture a structured binding before
  // clang 16.
  const scenario& s = std::get<0>(GetParam());
  const int closed = std::get<1>(GetParam());
  posix_test::scratch_dir dir;
  const child_outcome got = run_with_closed(closed, [&] {
    const std::vector<int> before = open_fds();
    std::string facts = s.run(dir.path());
    const std::vector<int> after = open_fds();
    // The caller's descriptors, no more and no fewer, once the runner is gone.
    facts += after == before ? " fds=kept" : " fds=" + fd_list(before) + "->" + fd_list(after);
    return facts;
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << "signal 14 is a hang";
  EXPECT_TRUE(same_facts(got.out, s.expected + " fds=kept"));
  EXPECT_EQ(got.err, "");
  // Temporary files are gone; the named files stay.
  for (const std::string& name : dir.entries()) {
    EXPECT_TRUE(name == "out" || name == "err" || name == "in") << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, PosixClosedStandardDescriptors,
                         testing::Combine(testing::ValuesIn(scenarios()), testing::Range(0, 8)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  closed_name(std::get<1>(info.param));
                         });

// The forked cases close what they inherited by listing their descriptors.
class PosixClosedStandardDescriptorsInherited
    : public posix_test::listing_fds<testing::TestWithParam<int>> {};

// The child shares the caller's own standard descriptors, its standard error
// merged into its standard output: the child's bytes go there or, where the
// caller has that closed, nowhere; never into the runner's report.
TEST_P(PosixClosedStandardDescriptorsInherited, MergedErrorGoesWhereTheCallersOutputGoes) {
  const int closed = GetParam();
  const bool output_closed = (closed & (1 << 1)) != 0;
  const child_outcome got = run_with_closed(closed, [&] {
    return run_once(PEX_FINAL | PEX_MERGE_STDERR, {h(), "saye", "sixteen bytes or more\n"}, nullptr,
                    nullptr);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << "signal 14 is a hang";
  // Writing to a closed descriptor is the child's own failure: status 100.
  EXPECT_TRUE(same_facts(got.out, output_closed
                                      ? "run_once=null status=exit 100"
                                      : "sixteen bytes or more\nrun_once=null status=exit 0"));
}

INSTANTIATE_TEST_SUITE_P(Sets, PosixClosedStandardDescriptorsInherited, testing::Range(0, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return closed_name(info.param);
                         });

// Merging standard error into a closed standard output: standard error goes
// where standard output goes, which is nowhere, so the child gets both
// closed. The start neither fails nor sends standard error anywhere else.
struct merge_case {
  const char* name;
  int flags;
  std::string expected;
  // A close-on-exec pipe end sits at the closed 1 while the child starts, as
  // one does for a moment when another thread's runner makes a pipe there.
  bool strangers_descriptor_at_1 = false;
};

void PrintTo(const merge_case& c, std::ostream* os) { *os << c.name; }

class PosixMergeIntoClosedOutput
    : public posix_test::listing_fds<testing::TestWithParam<merge_case>> {};

TEST_P(PosixMergeIntoClosedOutput, ChildHasStandardErrorClosedOnlyWhenMerged) {
  const merge_case& c = GetParam();
  const child_outcome got = run_with_closed(1 << 1, [&] {
    int ends[2];
    // The lowest free number, 1, takes the read end.
    if (c.strangers_descriptor_at_1 &&
        (pipe(ends) != 0 || ends[0] != 1 || fcntl(1, F_SETFD, FD_CLOEXEC) != 0)) {
      return std::string("no descriptor at 1");
    }
    return run_once(c.flags, {h(), "closed", "1", "closed", "2"}, nullptr, nullptr);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_TRUE(same_facts(got.out, c.expected));
  EXPECT_EQ(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixMergeIntoClosedOutput,
    testing::Values(merge_case{"merged", PEX_FINAL | PEX_MERGE_STDERR,
                               "run_once=null status=exit 0"},
                    // Without the merge the caller's open standard error is the child's.
                    merge_case{"not_merged", PEX_FINAL, "run_once=null status=exit 3"},
                    // The stranger's descriptor vanishes at the exec; a copy of it
                    // at 2 would hand that runner's pipe to this child.
                    merge_case{"merged_over_a_strangers_descriptor", PEX_FINAL | PEX_MERGE_STDERR,
                               "run_once=null status=exit 0", true}),
    [](const testing::TestParamInfo<merge_case>& info) { return info.param.name; });

// With 0 and 1 closed, a new pipe lands on 0 and 1, and each end must be
// moved above 2. With the descriptor limit at 3, no room is left for the read
// end; at 4, the read end moves up to 3 and the write end finds no room.
// Either way the table's pipe slot fails with -1 and EMFILE, and so does the
// launch, with "pipe"; neither end stays open: not at 0 or 1, not above 2. At
// 5 the two ends fill 3 and 4, all a pipe needs, and the stage starts (its
// start without a report pipe, for which no room is left). The facts go to
// standard error, the one descriptor left open.
struct pipe_at_limit_case {
  const char* name;
  rlim_t descriptor_limit;
  std::string expected;
};

void PrintTo(const pipe_at_limit_case& c, std::ostream* os) { *os << c.name; }

class PosixPipeAtTheDescriptorLimit : public testing::TestWithParam<pipe_at_limit_case> {};

TEST_P(PosixPipeAtTheDescriptorLimit, SlotAndLaunchLiftBothEndsOrFailWithEmfileLeavingNoEndOpen) {
  const pipe_at_limit_case& c = GetParam();
  const child_outcome got = run_child([&] {
    alarm(kHangSeconds);
    close_descriptors_from(3);
    close(0);
    close(1);
    const rlimit at_limit = {c.descriptor_limit, c.descriptor_limit};
    if (setrlimit(RLIMIT_NOFILE, &at_limit) != 0) _exit(124);
    pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
    int ends[2];
    errno = 0;
    const int made = pex_posix_ops.pipe_pair(r, ends, 0);
    std::string facts = "pipe_pair=" + std::to_string(made);
    if (made == 0) {
      facts += ends[0] > 2 && ends[1] > 2 ? " above_2" : " at_or_below_2";
      close(ends[0]);
      close(ends[1]);
    } else {
      facts += " " + errno_name(errno);
    }
    facts += " launch=" + launch_words(r, 0, {h(), "say", "x"});
    facts += " children=" + std::to_string(r->child_count);
    facts += " after_launch=" + fd_list(open_fds());
    pex_release(r);
    facts += " after_release=" + fd_list(open_fds());
    (void)!write(2, facts.data(), facts.size());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << "signal 14 is a hang";
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(same_facts(got.err, c.expected));
}

const std::string kPipeFailsAtTheLimit =
    "pipe_pair=-1 EMFILE launch=pipe EMFILE children=0 after_launch=[ 2] after_release=[ 2]";

INSTANTIATE_TEST_SUITE_P(
    Ends, PosixPipeAtTheDescriptorLimit,
    testing::Values(pipe_at_limit_case{"read_end_cannot_be_lifted", 3, kPipeFailsAtTheLimit},
                    pipe_at_limit_case{"write_end_cannot_be_lifted", 4, kPipeFailsAtTheLimit},
                    // The runner holds the read end, at 3, for the next stage.
                    pipe_at_limit_case{"both_ends_lifted_into_the_last_places", 5,
                                       "pipe_pair=0 above_2 launch=null children=1 "
                                       "after_launch=[ 2 3] after_release=[ 2]"}),
    [](const testing::TestParamInfo<pipe_at_limit_case>& info) { return info.param.name; });

}  // namespace
