// Entry of krel-ar, krel-ranlib and krel-nm: one source, compiled once per
// personality (the wrapped tool's name comes from krel_personality.h).
#include <stdlib.h>

#include "driver/run_tool.h"
#include "driver/wrapper.h"
#include "search/dir_list.h"
#include "support/host.h"

int main(int argc, char** argv) {
  // A caller that ignores SIGCHLD (daemons, CI agents, some language runtimes
  // do, and exec keeps it) would have the kernel reap the tool, and its status
  // would be lost to our wait.
  host_keep_child_statuses();
  host_utf8_arguments(&argc, &argv);
  host_utf8_environment();

  // Lets a user whose installation cannot find something see where it looked.
  if (const char* trace = getenv("KREL_TRACE"); trace != nullptr && *trace != '\0')
    dir_list_set_trace(true);

  const char* tool = nullptr;
  char** tool_argv = nullptr;
  if (prepare_tool_run(argc, argv, &tool, &tool_argv) != 0) return 1;
  return run_tool(tool, tool_argv);
}
