#include "driver/run_tool.h"

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "pex/pex.h"
#include "support/error_text.h"
#include "support/join.h"

int exit_status_from_wait(const char* tool, int status) {
  if (status == 0) return 0;
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool, WTERMSIG(status),
            strsignal(WTERMSIG(status)), WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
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
