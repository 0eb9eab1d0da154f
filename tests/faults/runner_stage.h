// Stages of the fake tool launched on a runner, and their results in words,
// for the runner's fault tests.
#pragma once

#include <string>
#include <vector>

#include "pex/pex.h"
#include "runner_text.h"

// The fake tool, and a vector naming it.
extern char fault_tool_path[];
extern char* fault_tool_argv[];

// Launches the fake tool with exactly `env` as its environment.
const char* launch_tool(pex_runner* r, int flags, const std::vector<std::string>& env,
                        const char* outname, const char* errname, int* err);
// The same with no output or error file, as text_of() of its result.
std::string launch_fact(pex_runner* r, int flags, const std::vector<std::string>& env);

// All of the file, or "(cannot be opened)".
std::string read_whole(const std::string& path);
