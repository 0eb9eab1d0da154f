// The runner with faults injected. Each case runs in a forked child (the
// temporary directory choice, a mount namespace, resource limits and an abort
// all last for the rest of a process), which reports what it saw on its
// standard output; the tools it starts share that output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "emulation.h"
#include "fault_process.h"
#include "harness.h"
#include "pex/pex.h"
#include "runner_stage.h"
#include "tests/pex/signal_storm.h"

namespace {

int files_in(const std::string& dir) { return static_cast<int>(entries_of(dir).size()); }

// Runs `scenario` in a child with only descriptors 0, 1 and 2 open and room
// for `free_slots` more; its result and the descriptors left open afterwards
// go to standard output as one line.
child_outcome run_scenario(int free_slots, const std::string& dir,
                           const std::function<std::string()>& scenario) {
  return run_child([&] {
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    close_descriptors_from(3);
    rlimit limit = {static_cast<rlim_t>(3 + free_slots), static_cast<rlim_t>(3 + free_slots)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(124);
    std::string facts = scenario();
    std::printf("%s fds=%d\n", facts.c_str(), open_descriptor_count());
  });
}

struct expectation {
  std::string status = "exit 0";
  std::string out{};
  std::string err{};
  // What of this cannot hold under emulation (one of the emulated:: texts).
  const char* not_under_emulation = nullptr;
};

struct descriptor_case {
  std::string name;
  std::function<std::string(const std::string& dir)> scenario;
  std::function<expectation(int free_slots, const std::string& dir)> expect;
};

std::vector<descriptor_case> descriptor_cases() {
  return {
      // The report pipe needs two free slots; without it the run goes on.
      {"run_once_of_a_tool",
       [](const std::string&) {
         setenv("FAKE_TOOL_STDOUT", "hello\n", 1);
         setenv("FAKE_TOOL_EXIT", "7", 1);
         int status = -1, err = -1;
         const char* what =
             pex_run_once(PEX_FINAL | PEX_PATH_SEARCH, fault_tool_path, fault_tool_argv, "faults",
                          nullptr, nullptr, &status, &err);
         return "run_once=" + text_of(what, err) + " status=" + describe_status(status);
       },
       [](int free_slots, const std::string&) {
         return expectation{
             .out = "hello\nrun_once=null status=exit 7 fds=3\n",
             .not_under_emulation = free_slots == 0 ? emulated::descriptors_of_its_own : nullptr};
       }},
      // Without a report pipe the child reports a failed exec itself.
      {"run_once_of_a_missing_program",
       [](const std::string&) {
         char missing[] = "/nonexistent/tool";
         char* argv[] = {missing, nullptr};
         int status = -1, err = -1;
         const char* what = pex_run_once(PEX_FINAL | PEX_PATH_SEARCH, missing, argv, "faults",
                                         nullptr, nullptr, &status, &err);
         return "run_once=" + text_of(what, err) +
                (what ? "" : " status=" + describe_status(status));
       },
       [](int free_slots, const std::string&) {
         if (free_slots >= 2) return expectation{.out = "run_once=execvp ENOENT fds=3\n"};
         return expectation{.out = "run_once=null status=exit 255 fds=3\n",
                            .err = "faults: error trying to exec '/nonexistent/tool': execvp: " +
                                   std::string(std::strerror(ENOENT)) + "\n"};
       }},
      {"piped_stages",
       [](const std::string&) {
         pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
         std::string facts = "launch1=" + launch_fact(r, 0, {"FAKE_TOOL_STDOUT=data\n"});
         if (r->child_count == 1) {
           facts += " launch2=" + launch_fact(r, PEX_FINAL, {"FAKE_TOOL_CAT=1"});
           facts += " statuses=" + statuses(r, 2);
         } else {
           facts += " children=" + std::to_string(r->child_count);
         }
         pex_release(r);
         return facts;
       },
       [](int free_slots, const std::string&) {
         if (free_slots < 2) return expectation{.out = "launch1=pipe EMFILE children=0 fds=3\n"};
         return expectation{.out =
                                "data\nlaunch1=null launch2=null statuses=exit 0,exit 0 fds=3\n"};
       }},
      {"standard_error_to_a_pipe",
       [](const std::string&) {
         pex_runner* r = pex_new(0, "faults", nullptr);
         int err = -1;
         const char* what = launch_tool(r, PEX_FINAL | PEX_STDERR_TO_PIPE,
                                        {"FAKE_TOOL_STDERR=oops\n"}, nullptr, nullptr, &err);
         std::string facts = "launch=" + text_of(what, err);
         if (what == nullptr) {
           std::FILE* s = pex_error_stream(r, 0);
           std::string text;
           for (int c; s != nullptr && (c = std::fgetc(s)) != EOF;)
             text.push_back(static_cast<char>(c));
           facts += " stderr=" + text + "status=" + statuses(r, 1);
         }
         pex_release(r);
         return facts;
       },
       [](int free_slots, const std::string&) {
         if (free_slots < 2) return expectation{.out = "launch=pipe EMFILE fds=3\n"};
         return expectation{.out = "launch=null stderr=oops\nstatus=exit 0 fds=3\n"};
       }},
      {"output_and_error_files",
       [](const std::string& dir) {
         pex_runner* r = pex_new(0, "faults", nullptr);
         int err = -1;
         const std::string out = dir + "/out", errfile = dir + "/err";
         const char* what =
             launch_tool(r, PEX_FINAL, {"FAKE_TOOL_STDOUT=hello\n", "FAKE_TOOL_STDERR=oops\n"},
                         out.c_str(), errfile.c_str(), &err);
         std::string facts = "launch=" + text_of(what, err);
         if (what == nullptr) facts += " status=" + statuses(r, 1);
         pex_release(r);
         if (what == nullptr) facts += " out=" + read_whole(out) + "err=" + read_whole(errfile);
         return facts;
       },
       [](int free_slots, const std::string&) {
         if (free_slots == 0)
           return expectation{.out = "launch=open temporary output file EMFILE fds=3\n"};
         if (free_slots == 1) return expectation{.out = "launch=open error file EMFILE fds=3\n"};
         return expectation{.out = "launch=null status=exit 0 out=hello\nerr=oops\n fds=3\n"};
       }},
      // Stages joined by a temporary file from the temporary directory: a
      // file that cannot be created ends the process, by design.
      {"stages_through_a_temporary_file",
       [](const std::string&) {
         pex_runner* r = pex_new(0, "faults", nullptr);
         std::string facts = "launch1=" + launch_fact(r, 0, {"FAKE_TOOL_STDOUT=data\n"});
         facts += " launch2=" + launch_fact(r, PEX_FINAL, {"FAKE_TOOL_CAT=1"});
         facts += " statuses=" + statuses(r, 2);
         pex_release(r);
         return facts;
       },
       [](int free_slots, const std::string& dir) {
         if (free_slots == 0) {
           return expectation{.status = "signal 6",
                              .err = "Cannot create temporary file in " + dir +
                                     "/tmp/: " + std::strerror(EMFILE) + "\n",
                              .not_under_emulation = emulated::abort_adds_a_line};
         }
         return expectation{.out =
                                "data\nlaunch1=null launch2=null statuses=exit 0,exit 0 fds=3\n"};
       }},
      // The same with a base name of the runner's own: a failure is returned.
      {"stages_through_a_named_temporary_file",
       [](const std::string& dir) {
         const std::string base = dir + "/stage";
         pex_runner* r = pex_new(0, "faults", base.c_str());
         int err = -1;
         const char* what = launch_tool(r, 0, {"FAKE_TOOL_STDOUT=data\n"}, nullptr, nullptr, &err);
         std::string facts = "launch1=" + text_of(what, err);
         if (what == nullptr) {
           facts += " launch2=" + launch_fact(r, PEX_FINAL, {"FAKE_TOOL_CAT=1"});
           facts += " statuses=" + statuses(r, 2);
         }
         pex_release(r);
         return facts;
       },
       [](int free_slots, const std::string&) {
         if (free_slots == 0)
           return expectation{.out = "launch1=could not create temporary file EMFILE fds=3\n"};
         return expectation{.out =
                                "data\nlaunch1=null launch2=null statuses=exit 0,exit 0 fds=3\n"};
       }},
  };
}

void PrintTo(const descriptor_case& c, std::ostream* os) { *os << c.name; }

class RunnerDescriptorLimit : public ::testing::TestWithParam<std::tuple<descriptor_case, int>> {};

TEST_P(RunnerDescriptorLimit, EndsAsDesignedAndLeaksNothing) {
  // Named one by one: a lambda may not capture a structured binding before
  // clang 16.
  const descriptor_case& c = std::get<0>(GetParam());
  const int free_slots = std::get<1>(GetParam());
  work_dir work;
  make_dirs(work.path() + "/tmp");
  expectation want = c.expect(free_slots, work.path());
  if (want.not_under_emulation != nullptr) SKIP_UNDER_EMULATION(want.not_under_emulation);
  child_outcome got =
      run_scenario(free_slots, work.path(), [&] { return c.scenario(work.path()); });
  EXPECT_EQ(describe_status(got.wait_status), want.status) << got.err;
  EXPECT_TRUE(same_facts(got.out, want.out));
  EXPECT_EQ(got.err, want.err);
  // The runner removed the temporary files it made, whatever happened.
  EXPECT_EQ(files_in(work.path() + "/tmp"), 0);
  for (const std::string& name : entries_of(work.path())) {
    EXPECT_TRUE(name == "tmp" || name == "out" || name == "err") << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, RunnerDescriptorLimit,
                         ::testing::Combine(::testing::ValuesIn(descriptor_cases()),
                                            ::testing::Range(0, 6)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_free_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A caller with 0 and 1 closed and no room above 2: what the system hands out
// lands on 0 or 1, where the runner must not keep it, and it cannot be moved
// higher. The runner then does without the report pipe (the child reports a
// failed exec itself) or fails the launch; nothing is left open.
struct closed_at_limit_case {
  std::string name;
  std::function<std::string(const std::string& dir)> scenario;
  std::string expected;  // on standard error, the one descriptor left
};

void PrintTo(const closed_at_limit_case& c, std::ostream* os) { *os << c.name; }

class RunnerClosedStandardDescriptorsAtTheLimit
    : public ::testing::TestWithParam<closed_at_limit_case> {};

TEST_P(RunnerClosedStandardDescriptorsAtTheLimit, DoesWithoutOrFailsAndLeaksNothing) {
  const closed_at_limit_case& c = GetParam();
  work_dir work;
  child_outcome got = run_child([&] {
    close_descriptors_from(3);
    close(0);
    close(1);
    rlimit limit = {3, 3};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(124);
    // Counted only once the scenario is over: the operands of one '+' may be
    // evaluated in either order.
    const std::string scenario_facts = c.scenario(work.path());
    const std::string facts =
        scenario_facts + " fds=" + std::to_string(open_descriptor_count()) + "\n";
    (void)!write(2, facts.data(), facts.size());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(same_facts(got.err, c.expected));
}

std::string run_once_text(const char* program, const char* outname) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  int status = -1, err = -1;
  const char* what =
      pex_run_once(PEX_FINAL, program, argv, "faults", outname, nullptr, &status, &err);
  return "run_once=" + text_of(what, err) + (what ? "" : " status=" + describe_status(status));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerClosedStandardDescriptorsAtTheLimit,
    ::testing::Values(
        closed_at_limit_case{"run_once_of_a_tool",
                             [](const std::string&) {
                               setenv("FAKE_TOOL_EXIT", "7", 1);
                               return run_once_text(fault_tool_path, nullptr);
                             },
                             "run_once=null status=exit 7 fds=1\n"},
        closed_at_limit_case{
            "run_once_of_a_missing_program",
            [](const std::string&) { return run_once_text("/nonexistent/tool", nullptr); },
            "faults: error trying to exec '/nonexistent/tool': execv: " +
                std::string(std::strerror(ENOENT)) + "\nrun_once=null status=exit 255 fds=1\n"},
        closed_at_limit_case{"run_once_into_an_output_file",
                             [](const std::string& dir) {
                               return run_once_text(fault_tool_path, (dir + "/out").c_str());
                             },
                             "run_once=open temporary output file EMFILE fds=1\n"},
        closed_at_limit_case{"piped_stages",
                             [](const std::string&) {
                               pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
                               std::string facts = "launch=" + launch_fact(r, 0, {});
                               pex_release(r);
                               return facts;
                             },
                             "launch=pipe EMFILE fds=1\n"},
        // The file made for the input, with no descriptor left to write it
        // through, goes again: nobody else knows its name.
        closed_at_limit_case{"input_file_made_for_it",
                             [](const std::string& dir) {
                               const std::string base = dir + "/in-";
                               pex_runner* r = pex_new(0, "faults", base.c_str());
                               errno = 0;
                               std::FILE* in = pex_open_input_file(r, 0, nullptr);
                               const std::string facts =
                                   std::string("input_file=") + (in ? "stream" : "null") + " " +
                                   errno_name(errno) + " files=" + std::to_string(files_in(dir));
                               pex_release(r);
                               return facts;
                             },
                             "input_file=null EMFILE files=0 fds=1\n"}),
    [](const auto& info) { return info.param.name; });

// With 2 closed, a descriptor another thread is only making (close-on-exec,
// not yet lifted above 2) may sit at 2 when a child that has no report pipe
// fails to exec: its message must not land in that thread's file. It ends
// with 254, its message unwritten.
TEST(RunnerClosedStandardDescriptors, ChildsOwnMessageNeverReachesAnotherThreadsDescriptor) {
  SKIP_UNDER_EMULATION(emulated::descriptors_of_its_own);
  work_dir work;
  const std::string other = work.path() + "/other";
  child_outcome got = run_child([&] {
    close_descriptors_from(3);
    close(2);
    if (open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) != 2) _exit(123);
    rlimit limit = {3, 3};  // no room for the report pipe
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(124);
    const std::string facts = run_once_text("/nonexistent/tool", nullptr) + "\n";
    (void)!write(1, facts.data(), facts.size());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "run_once=null status=exit 254\n");
  EXPECT_EQ(read_file(other), "");
}

// With no descriptor to spare, the vfork child cannot read from /proc which
// signals have handlers and asks for each signal in turn: the caller's
// handler must not run in it either.
TEST(RunnerSignalHandlers, NeverRunInAChildThatCannotReadProc) {
  // Under load the emulator, held to the same three descriptors, now and
  // then ends the tool with status 1 before it runs.
  SKIP_UNDER_EMULATION(emulated::descriptors_of_its_own);
  child_outcome got = run_child([] {
    close_descriptors_from(3);
    rlimit limit = {3, 3};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(124);
    setenv("FAKE_TOOL_EXIT", "0", 1);
    const std::string facts = signal_storm::starts_under_signal_storm(
        300,
        [] {
          int status = -1, err = -1;
          const char* what = pex_run_once(PEX_FINAL, fault_tool_path, fault_tool_argv, "faults",
                                          nullptr, nullptr, &status, &err);
          return what ? text_of(what, err) : describe_status(status);
        },
        {"exit 0", "signal " + std::to_string(SIGUSR1)});
    (void)!write(1, facts.data(), facts.size());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_TRUE(same_facts(got.out, "handled foreign=0 unexpected=0 no_children"));
  EXPECT_EQ(got.err, "");
}

}  // namespace
