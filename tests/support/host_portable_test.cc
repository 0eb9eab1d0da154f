// A host without answers of its own: what the library then knows and does.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/error_text.h"
#include "support/host.h"
#include "support/host_fallback.h"

namespace {

TEST(PortableHost, NamesNoRunningProgramAndListsNoSignals) {
  EXPECT_EQ(host_own_path(0), nullptr);
  EXPECT_EQ(host_executed_path(), nullptr);
  host_signal_set caught;
  EXPECT_FALSE(host_caught_signals(&caught)) << "the caller asks about each signal";
  EXPECT_EQ(host_last_signal(), fallback_last_signal());
}

TEST(PortableHost, ErrorTextsComeFromTheLibrarysOwnTable) {
  EXPECT_STREQ(error_text(ENOENT), "No such file or directory");
  EXPECT_STREQ(error_text(ENOEXEC), "Exec format error");
  EXPECT_STREQ(error_text(100000), "undocumented error #100000");
}

}  // namespace
