#include "driver/running_program.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "search/relocate.h"
#include "support/host.h"

namespace {

// The path the host names the running program's file by, asked at the first need.
struct own_link {
  bool asked;
  char* path;  // null when the host could not name it
};
own_link own;

// The running program's path, or null. `expected`, the length of a path the
// caller expects, sizes the first attempt so that it settles a comparison with
// that path in one call.
const char* own_path(size_t expected) {
  if (!own.asked) {
    own.asked = true;
    own.path = host_own_path(expected);
  }
  return own.path;
}

const char* started_as;

struct file_identity {
  bool looked;
  bool known;
  uint64_t device;
  uint64_t inode;
};

// Looked up lazily: a run that never gets to a tool candidate pays nothing.
file_identity running;

// Through the host, as the lookups examine their candidates: the C runtime's
// stat() on Windows gives every file the inode 0, which names none.
bool examine(const char* path, dir_list_file* file) {
  host_file st;
  if (path == nullptr || host_stat(path, &st) != 0) return false;
  *file = {st.device, st.inode, st.size, st.mode};
  return true;
}

void look_up_running_program() {
  running.looked = true;
  // The working directory has not changed since the start, so a relative
  // path given to execve() or in argv[0] still leads to the program.
  char* executed = host_executed_path();
  dir_list_file file;
  bool known = running_program_file(own_path(0), executed, &file);
  free(executed);
  if (!known && started_as != nullptr) {
    char* found = program_path_dup(started_as);
    known = examine(found, &file);
    free(found);
  }
  if (!known) return;
  running.known = true;
  running.device = file.device;
  running.inode = file.inode;
}

}  // namespace

void running_program_started_as(const char* argv0) { started_as = argv0; }

const char* pass_over_running_program(const char*, const dir_list_file* file, void*) {
  if (!running.looked) look_up_running_program();
  if (running.known && file->device == running.device && file->inode == running.inode) {
    return "the running program itself";
  }
  return nullptr;
}

bool running_program_file(const char* own_path, const char* executed, dir_list_file* file) {
  return examine(own_path, file) || examine(executed, file);
}

char* running_program_path_if_real(const char* path) {
  if (path[0] != '/') return nullptr;
  const size_t length = strlen(path);
  const char* own = own_path(length);
  if (own == nullptr || strcmp(own, path) != 0) return nullptr;
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, path, length + 1);
  return copy;
}
