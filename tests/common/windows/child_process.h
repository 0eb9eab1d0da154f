// Running a program for a Windows test and collecting how it ended and what
// it wrote.
//
// The program gets exactly the command line and the environment block the
// test gives, and pipes for its standard input, output and error: a Windows
// program parses its own command line, so the arguments the test means are
// quoted here such that CommandLineToArgvW (and the C run-time's parser,
// which agrees with it on every line made here) gives them back exactly.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct program_run {
  program_run(std::string program, std::vector<std::string> arguments)
      : path(std::move(program)), args(std::move(arguments)) {}

  // The program's file (UTF-8), started by that name as CreateProcessW's
  // application name: no search along PATH, no ".exe" added.
  std::string path;
  // The arguments, args[0] (the name it is told it has) included, from which
  // the command line is made ...
  std::vector<std::string> args;
  // ... unless this is set: the command line exactly as given.
  std::string command_line;
  // Exactly these "NAME=value" entries, in this order, as its environment
  // block; none at all when empty.
  std::vector<std::string> env;
  std::string input;  // its standard input, then the end of it
  std::string cwd;    // its working directory; unchanged when empty
  // Standard streams (0, 1, 2) it starts without: no handle at all
  // (GetStdHandle answers NULL), as a program started without a console and
  // without redirection has them. Its output there is not collected.
  std::vector<int> no_handle;
};

struct program_outcome {
  bool started = false;
  unsigned long start_error = 0;  // GetLastError() of a CreateProcessW that failed
  // What GetExitCodeProcess says once it ended: the code it exited with, or
  // for one ended by an unhandled exception that exception's code
  // (0xC0000005 for an access violation).
  unsigned long exit_code = 0;
  std::string out;  // all of its standard output
  std::string err;  // all of its standard error
};

// Starts the program as `run` says, feeds its input, drains its output and
// error together (neither can stall it) and waits for it to end.
program_outcome run_program(const program_run& run);

// One argument as it must stand in a command line (not the first one: see
// quote_program_name): bare when it holds no space, tab, newline or '"' and is
// not empty; otherwise in quotes, each '"' escaped with a '\', and the
// backslashes right before a '"' or before the closing quote doubled.
std::string quote_argument(const std::string& arg);
// The first argument, the program's name, which parsers read by other rules:
// up to the next quote when it starts with one, backslashes taken as they
// are. It is always quoted; a name holding '"' cannot be given at all (the
// result is empty).
std::string quote_program_name(const std::string& name);
// The whole command line for `args` (args[0] the program's name).
std::string command_line_for(const std::vector<std::string>& args);

// "exit 0", "exit 3", "exception 0xc0000005": an exit code in words, for
// messages; codes of 0xC0000000 and above are the system's exception codes.
std::string describe_exit(unsigned long exit_code);
