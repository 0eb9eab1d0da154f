// What a started stage does with the descriptors it was given: its wait
// status and the bytes it leaves in what its standard output and error lead
// to. Worked out from the test child's source (tests/common/test_child.c) and
// the behaviour of /bin's true, false and cat.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "case.h"

namespace pex_seq {

// A descriptor of the child as a write goes: it takes the bytes, it is closed
// (EBADF), or it is a pipe whose reader may be gone before the write (EPIPE
// or not, a race the model cannot decide).
enum class fd_state { open, closed, may_break };

struct child_setup {
  const script* s = nullptr;
  bool stdin_closed = false;
  std::optional<std::string> stdin_data;  // nullopt: not known
  std::size_t stdin_most = 0;             // an upper bound of its size, known or not
  fd_state out = fd_state::open;
  fd_state err = fd_state::open;
  bool merged = false;  // descriptor 2 is descriptor 1 (PEX_MERGE_STDERR)
  const std::vector<std::string>* environment = nullptr;  // for the env action
};

// One way the child can end. A sink's bytes are nullopt when they cannot be
// told (an error message of /bin/cat, an unknown input).
struct child_result {
  int status = 0;                  // as waitpid reports it
  std::optional<std::string> out;  // what reached descriptor 1 (and 2 when merged)
  std::optional<std::string> err;  // what reached descriptor 2 when not merged
};

struct child_results {
  bool known = true;               // false: anything may happen (unknown input)
  std::vector<child_result> alts;  // every way it can end, when known
  std::size_t most_out = 0;        // at most this many bytes reach descriptor 1 ...
  std::size_t most_err = 0;        // ... and descriptor 2, known or not
};

child_results simulate_child(const child_setup& setup);

// Wait statuses as waitpid gives them.
inline int exit_status(int code) { return (code & 0xff) << 8; }
inline int signal_status(int signal_number) { return signal_number; }

// The arguments the test child is started with for `s` (without argv[0]).
std::vector<std::string> child_words(const script& s);

}  // namespace pex_seq
