// Running a piece of test code in a forked child and collecting what it wrote.
//
// Code whose effect lasts for the rest of a process (a cached choice, a changed
// environment, a mount namespace, an abort) runs here, so the test process
// itself stays untouched. Assertions made inside the child are lost: the child
// reports facts on its standard output and the parent checks them.
#pragma once

#include <functional>
#include <string>

struct child_outcome {
  int wait_status = 0;  // as waitpid() gives it
  std::string out;      // everything the child wrote to standard output
  std::string err;      // everything the child wrote to standard error
};

// Forks, runs `body` in the child with its standard output and error captured,
// and ends the child with _exit(0) when `body` returns (so no exit handlers of
// the test process run twice). Standard input is /dev/null.
child_outcome run_in_child(const std::function<void()>& body);

// "exit 0", "exit 1", "signal 6" ...: a wait status in words, for messages.
std::string describe_wait_status(int wait_status);
