// How children end on Windows as the runner reports it: the exit code, all
// 32 bits of it, is the status, and a child ended by an unhandled exception
// has the exception's code there; the children's times; and a child nobody
// waited for is ended at release.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "pex/pex.h"
#include "support/host.h"
#include "windows/child_process.h"
#include "windows_runner.h"

namespace {

struct ending_case {
  const char* name;
  std::vector<std::string> words;
  unsigned int status;
  // host_child_ended(): an exit, or an ending like a signal's, with the
  // wrappers' words for it
  bool signalled;
  const char* in_words;
};

const ending_case ending_cases[] = {
    {"Zero", {"exit", "0"}, 0, false, ""},
    {"One", {"exit", "1"}, 1, false, ""},
    {"Byte", {"exit", "255"}, 255, false, ""},
    {"AboveAByte", {"exit", "256"}, 256, false, ""},
    {"LargestPositive", {"exit", "0x7fffffff"}, 0x7fffffff, false, ""},
    // exit(-1): a program's own code, the customer bit set, not an exception
    {"MinusOne", {"exit", "0xffffffff"}, 0xffffffff, false, ""},
    {"RaisedException",
     {"raise", "0xC0000094"},
     0xC0000094,
     true,
     "exception 0xC0000094 [integer division by zero]"},
    {"AccessViolation", {"fault"}, 0xC0000005, true, "exception 0xC0000005 [access violation]"},
};

// All the children at once, as the stages of one pipeline: each start costs a
// tenth of a second under wine, and they run side by side.
TEST(Status, ExitCodesAndExceptionCodesComeBackWhole) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  for (const ending_case& row : ending_cases) {
    EXPECT_EQ(launch_child(r, 0, row.words), "null") << row.name;
  }
  const int count = static_cast<int>(std::size(ending_cases));
  std::vector<int> status(count, -1);
  ASSERT_EQ(pex_get_status(r, count, status.data()), 1) << errno_name(errno);
  for (int i = 0; i < count; ++i) {
    const ending_case& row = ending_cases[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe_exit(static_cast<unsigned int>(status[i])), describe_exit(row.status));
    const host_child_end end = host_child_ended(status[i]);
    EXPECT_EQ(end.how, row.signalled ? host_child_end::signalled : host_child_end::exited);
    EXPECT_EQ(end.number, row.status);
    EXPECT_FALSE(end.core_dumped);
    if (row.signalled) {
      char text[80];
      host_name_end(end.number, text, sizeof text);
      EXPECT_STREQ(text, row.in_words);
    }
  }
  pex_release(r);
}

// With PEX_KEEP_TIMES each child's times are there once it ended, in
// seconds and microseconds; a child that wrote 300 MB took some.
TEST(Status, TimesOfEachChildWithKeepTimes) {
  pex_runner* r = pex_new(PEX_KEEP_TIMES, "pex-test", nullptr);
  EXPECT_EQ(launch_child(r, PEX_FINAL, {"out", "300000000"}, "NUL"), "null");
  pex_child_time times[2];
  memset(times, 0xff, sizeof times);
  ASSERT_EQ(pex_get_usage(r, 2, times), 1) << errno_name(errno);
  const pex_child_time& busy = times[0];
  std::cout << "user " << busy.user_seconds * 1000000 + busy.user_microseconds << " us, system "
            << busy.system_seconds * 1000000 + busy.system_microseconds << " us\n";
  EXPECT_GE(busy.user_seconds, 0);
  EXPECT_GE(busy.system_seconds, 0);
  EXPECT_TRUE(busy.user_microseconds >= 0 && busy.user_microseconds < 1000000);
  EXPECT_TRUE(busy.system_microseconds >= 0 && busy.system_microseconds < 1000000);
  EXPECT_GT(
      busy.user_seconds + busy.user_microseconds + busy.system_seconds + busy.system_microseconds,
      0);
  // The record past the children is zero-filled.
  const pex_child_time none = times[1];
  EXPECT_EQ(
      none.user_seconds + none.user_microseconds + none.system_seconds + none.system_microseconds,
      0);
  EXPECT_EQ(statuses(r, 1), "exit 0");
  pex_release(r);

  pex_runner* without = pex_new(0, "pex-test", nullptr);
  EXPECT_EQ(launch_child(without, PEX_FINAL, {"exit", "0"}, "NUL"), "null");
  EXPECT_EQ(pex_get_usage(without, 1, times), 0);
  pex_release(without);
}

// A child still running at release is ended (exit code 1, as TerminateProcess
// gives it) and waited for. A copy of the runner's handle of it shows how it
// ended.
TEST(Release, EndsAChildNobodyWaitedFor) {
  pex_runner* r = pex_new(0, "pex-test", nullptr);
  ASSERT_EQ(launch_child(r, PEX_FINAL, {"sleep", "20000", "exit", "7"}, "NUL"), "null");
  ASSERT_EQ(r->child_count, 1);
  HANDLE runners = reinterpret_cast<HANDLE>(static_cast<intptr_t>(r->child_ids[0]));
  HANDLE child = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), runners, GetCurrentProcess(), &child, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  pex_release(r);
  EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0) << "the child still runs";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child, &code));
  EXPECT_EQ(describe_exit(code), "exit 1");
  CloseHandle(child);
}

}  // namespace
