// Running the tool and turning its wait status into the program's exit status.
#pragma once

// The exit status for a raw wait status of the tool at `tool`: 0 for 0, the
// tool's exit code when it exited, 1 when it was ended by a signal (after
// "<tool> terminated with signal <n> [<description>]<, core dumped>\n" on
// standard error) and for any other status.
int exit_status_from_wait(const char* tool, int status);

// Runs `tool` with `tool_argv` as the one final stage of a runner, sharing our
// standard streams, waits for it and returns the exit status to end with: 1
// after "Error running <tool>: <what failed>: <system text>\n" when it could
// not be run ("execvp: Exec format error"), or without ": <system text>" when
// the runner gave no error number ("pex_get_status failed").
int run_tool(const char* tool, char* const* tool_argv);
