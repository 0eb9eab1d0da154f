#include "driver/run_tool.h"

#include <stdio.h>
#include <string.h>

#include "pex/pex.h"
#include "support/error_text.h"
#include "support/host.h"
#include "support/join.h"

int exit_status_from_wait(const char* tool, int status) {
  if (status == 0) return 0;
  const host_child_end end = host_child_ended(status);
  switch (end.how) {
    case host_child_end::exited:
      return static_cast<int>(end.number);
    case host_child_end::signalled: {
      char named[128];
      host_name_end(end.number, named, sizeof named);
      fprintf(stderr, "%s terminated with %s%s\n", tool, named,
              end.core_dumped ? ", core dumped" : "");
      return 1;
    }
    case host_child_end::other:
      break;
  }
  return 1;  // stopped or continued: not reported by a wait without options
}

namespace {

// This program installs no signal handler and exec left it none of its
// caller's, so the runner need not look for handlers to undo in the child. A
// sanitizer's run-time installs its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr int no_handlers_flag = 0;
#else
constexpr int no_handlers_flag = PEX_NO_SIGNAL_HANDLERS;
#endif

}  // namespace

int run_tool(const char* tool, char* const* tool_argv) {
  // Heads the message a child writes itself when it cannot be started.
  char* runner_name = join_strings("krel-", tool, nullptr);
  int status = 0;
  int err = 0;
  const char* failed = pex_run_once(PEX_FINAL | PEX_PATH_SEARCH | no_handlers_flag, tool, tool_argv,
                                    runner_name, nullptr, nullptr, &status, &err);
  if (failed != nullptr) {
    // The call alone ("execvp") does not say why; the system's text for its
    // error number does. A failure without a number (0) has nothing to add.
    if (err != 0) {
      fprintf(stderr, "Error running %s: %s: %s\n", tool, failed, error_text(err));
    } else {
      fprintf(stderr, "Error running %s: %s\n", tool, failed);
    }
    return 1;
  }
  return exit_status_from_wait(tool, status);
}
