/*
 * Compares the file that readlink() names with the file that stat() reaches through the same link,
 * and keeps the answer for later callers.
 */
#include "emulation.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string find_out() {
  char named[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", named, sizeof named - 1);
  if (n <= 0) return "";
  // readlink() writes no terminator; the byte held back from the size passed above leaves room for
  // this one.
  named[n] = '\0';
  struct stat started, program;
  if (stat("/proc/self/exe", &started) != 0 || stat(named, &program) != 0) return "";
  if (started.st_dev == program.st_dev && started.st_ino == program.st_ino) return "";
  return std::string("/proc/self/exe leads to another file than the program ") + named +
         " it names: an emulator runs it";
}

}  // namespace

const std::string& running_under_emulation() {
  static const std::string answer = find_out();
  return answer;
}
