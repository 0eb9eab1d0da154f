// The runner where its surroundings fail: an address-space limit that makes
// an allocation fail, and no writable temporary directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "emulation.h"
#include "fault_process.h"
#include "harness.h"
#include "host.h"
#include "pex/pex.h"
#include "read_only_mount.h"
#include "runner_stage.h"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// The output name of a final stage given as a suffix is joined to the
// runner's base name: with a 64 MiB suffix that is one 64 MiB allocation,
// which the limit refuses. The allocator reports it and ends the process.
TEST(RunnerSurroundings, AllocationFailureUnderAnAddressSpaceLimitGivesTheReport) {
  SKIP_UNDER_EMULATION(emulated::address_space_of_its_own);
  if (FAULTS_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime reserves terabytes of address space: "
                    "the default build runs this test";
  child_outcome got = run_child([] {
    const std::string suffix(64 * mib, 's');  // made before the limit
    const std::size_t in_use = address_space_in_use();
    // rlim_t is unsigned on Linux and signed on FreeBSD.
    const auto cap = static_cast<rlim_t>(in_use + 16 * mib);
    rlimit limit = {cap, cap};
    if (in_use == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
      std::printf("cannot set the limit\n");
      return;
    }
    pex_runner* r = pex_new(0, "faults", "/base");
    int err = -1;
    const char* what =
        launch_tool(r, PEX_FINAL | PEX_NAME_IS_SUFFIX, {}, suffix.c_str(), nullptr, &err);
    std::printf("launch returned %s\n", text_of(what, err).c_str());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 1");
  EXPECT_EQ(got.out, "");
  const std::string size = std::to_string(std::strlen("/base") + 64 * mib + 1);
  std::smatch report;
  ASSERT_TRUE(std::regex_match(got.err, report,
                               std::regex("\nout of memory allocating " + size +
                                          " bytes after a total of ([0-9]+) bytes\n")))
      << "[" << got.err << "]";
  // Only the runner went through the allocators before the refused name: a
  // few hundred bytes, not the 64 MiB suffix or the address space in use.
  const unsigned long long total = std::stoull(report[1].str());
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, 64 * 1024u) << "[" << got.err << "]";
}

class RunnerWithoutWritableTemp : public ::testing::Test {
 protected:
  work_dir work;
  std::string tmp = work.path() + "/tmp";

  void SetUp() override { make_dirs(tmp); }

  // Runs `body` in a child where TMPDIR, the fixed candidates and the current
  // directory are all read-only; "skip: ..." on its output when that cannot
  // be arranged.
  child_outcome run_read_only(const std::function<void()>& body) {
    return run_child([&] {
      std::string why =
          mount_read_only({tmp, "/tmp", "/var/tmp", "/usr/tmp"}, read_only_view::kept);
      if (!why.empty()) {
        std::printf("skip: %s\n", why.c_str());
        return;
      }
      setenv("TMPDIR", tmp.c_str(), 1);
      unsetenv("TMP");
      unsetenv("TEMP");
      if (chdir(tmp.c_str()) != 0) _exit(124);
      body();
    });
  }
};

#define SKIP_WITHOUT_NAMESPACE(got)      \
  if ((got).out.rfind("skip: ", 0) == 0) \
  GTEST_SKIP() << (got).out.substr(6, (got).out.find('\n') - 6)

// Every candidate is refused, so "." is taken; creating the file there fails
// too, and that ends the process with the message and abort.
TEST_F(RunnerWithoutWritableTemp, StageThroughATemporaryFileAborts) {
  SKIP_UNDER_EMULATION(emulated::abort_adds_a_line);
  child_outcome got = run_read_only([] {
    pex_runner* r = pex_new(0, "faults", nullptr);
    std::string facts = "launch1=" + launch_fact(r, 0, {"FAKE_TOOL_STDOUT=data\n"});
    std::printf("%s\n", facts.c_str());
  });
  SKIP_WITHOUT_NAMESPACE(got);
  EXPECT_EQ(describe_status(got.wait_status), "signal 6");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "Cannot create temporary file in ./: " + std::string(std::strerror(EROFS)) + "\n");
}

// With a base name of its own the runner returns the failure instead, with
// the system's number for it.
TEST_F(RunnerWithoutWritableTemp, NamedTemporaryFileIsReportedAndNothingLeaks) {
  const std::string base = tmp + "/stage";
  child_outcome got = run_read_only([&] {
    close_descriptors_from(3);
    pex_runner* r = pex_new(0, "faults", base.c_str());
    std::string facts = "launch1=" + launch_fact(r, 0, {"FAKE_TOOL_STDOUT=data\n"});
    facts += " children=" + std::to_string(r->child_count);
    pex_release(r);
    std::printf("%s fds=%d\n", facts.c_str(), open_descriptor_count());
  });
  SKIP_WITHOUT_NAMESPACE(got);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_TRUE(
      same_facts(got.out, "launch1=could not create temporary file EROFS children=0 fds=3\n"));
  EXPECT_EQ(got.err, "");
}

// Stages joined by pipes need no temporary file at all.
TEST_F(RunnerWithoutWritableTemp, PipedStagesRunAsEver) {
  child_outcome got = run_read_only([] {
    pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
    std::string facts = "launch1=" + launch_fact(r, 0, {"FAKE_TOOL_STDOUT=data\n"});
    facts += " launch2=" + launch_fact(r, PEX_FINAL, {"FAKE_TOOL_CAT=1"});
    facts += " statuses=" + statuses(r, 2);
    pex_release(r);
    std::printf("%s\n", facts.c_str());
  });
  SKIP_WITHOUT_NAMESPACE(got);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_TRUE(same_facts(got.out, "data\nlaunch1=null launch2=null statuses=exit 0,exit 0\n"));
}

}  // namespace
