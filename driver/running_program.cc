#include "driver/running_program.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for nearly every program's path in the first reading; a longer one
// costs a second.
constexpr size_t first_reading = 256;

// What readlink("/proc/self/exe") gave, read at the first need.
struct own_link {
  bool read;
  char* path;  // null when it could not be read
};
own_link own;

// The path /proc/self/exe reads as, or null. `expected`, the length of a path
// the caller expects, sizes the first reading so that it settles a comparison
// with that path in one call.
const char* own_path(size_t expected) {
  if (own.read) return own.path;
  own.read = true;
  size_t size = expected + 1 > first_reading ? expected + 1 : first_reading;
  for (;;) {
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) return nullptr;
    const ssize_t got = readlink("/proc/self/exe", buffer, size);
    if (got >= 0 && static_cast<size_t>(got) < size) {
      buffer[got] = '\0';
      own.path = buffer;
      return buffer;
    }
    free(buffer);
    if (got < 0) return nullptr;
    // A full buffer may hold a cut path: read again with twice the room.
    size *= 2;
  }
}

struct file_identity {
  bool looked;
  bool known;
  uint64_t device;
  uint64_t inode;
};

// Looked up lazily: a run that never gets to a tool candidate pays nothing.
file_identity running;

bool examine(const char* path, dir_list_file* file) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  *file = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
           static_cast<uint64_t>(st.st_size), static_cast<uint32_t>(st.st_mode)};
  return true;
}

void look_up_running_program() {
  running.looked = true;
  // The path given to execve(); the working directory has not changed since.
  const char* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  dir_list_file file;
  if (!running_program_file(own_path(0), executed, &file)) return;
  running.known = true;
  running.device = file.device;
  running.inode = file.inode;
}

}  // namespace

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
