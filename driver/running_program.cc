#include "driver/running_program.h"

#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct file_identity {
  bool looked;
  bool known;
  uint64_t device;
  uint64_t inode;
};

// Looked up lazily: a run that never gets to a tool candidate pays nothing.
file_identity running;

void look_up_running_program() {
  running.looked = true;
  struct stat st;
  bool examined = stat("/proc/self/exe", &st) == 0;
  if (!examined) {
    // The path given to execve(); the working directory has not changed since.
    const char* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    examined = executed != nullptr && stat(executed, &st) == 0;
  }
  if (!examined) return;
  running.known = true;
  running.device = st.st_dev;
  running.inode = st.st_ino;
}

}  // namespace

const char* pass_over_running_program(const char*, const dir_list_file* file, void*) {
  if (!running.looked) look_up_running_program();
  if (running.known && file->device == running.device && file->inode == running.inode) {
    return "the running program itself";
  }
  return nullptr;
}

char* running_program_path_if_real(const char* path) {
  if (path[0] != '/') return nullptr;
  const size_t length = strlen(path);
  // One byte more than `path` needs: a longer link shows as a full buffer.
  char* link = static_cast<char*>(malloc(length + 1));
  if (link == nullptr) return nullptr;
  const ssize_t got = readlink("/proc/self/exe", link, length + 1);
  if (got != static_cast<ssize_t>(length) || memcmp(link, path, length) != 0) {
    free(link);
    return nullptr;
  }
  link[length] = '\0';
  return link;
}
