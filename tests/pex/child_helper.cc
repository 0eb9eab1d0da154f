// A small program that the runner's tests start as a child. It carries out its
// arguments as a list of actions, in order:
//   fds          prints "fds:" and " <n>" for each descriptor it holds, then "\n"
//   extra-fds    the same for the descriptors above 2 only, after "extra fds:"
//   closed <n>   ends with status 3 unless descriptor n is closed
//   sigs         prints its SigBlk and SigIgn lines from /proc/self/status
//   env          prints each environment entry followed by "\n"
//   argv         prints each argument (its own name included) followed by "\n"
//   cat          copies standard input to standard output
//   out <n>      writes n bytes of the test pattern to standard output
//   err <n>      writes n bytes of the test pattern to standard error
//   say <text>   writes text to standard output; saye <text> to standard error
//   cpu <ms>     spins until it has used ms milliseconds of processor time
//   sleep <ms>   sleeps
//   exit <n>     ends with status n
//   signal <n>   ends by signal n, without a core dump
//   --           ends the actions: the rest are plain arguments (for argv)
// Without an exit action it ends with status 0. A failing action ends it with
// status 100 and a line on standard error.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what) {
  const char* text = std::strerror(errno);
  (void)!write(2, "child_helper: ", 14);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, text, std::strlen(text));
  (void)!write(2, "\n", 1);
  _exit(100);
}

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Byte i of the pattern is 'a' + i % 26, the same for every call.
void write_pattern(int fd, unsigned long count) {
  char block[26 * 2520];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('a' + i % 26);
  while (count > 0) {
    size_t n = count < sizeof block ? count : sizeof block;
    write_all(fd, block, n);
    count -= n;
  }
}

// Descriptors from `first` up, as " <n>" each after `head`, on one line.
void list_fds(const char* head, int first) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) fail("opendir /proc/self/fd");
  const int own = dirfd(dir);
  bool held[4096] = {};
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    long fd = std::strtol(entry->d_name, nullptr, 10);
    if (fd != own && fd >= 0 && fd < 4096) held[fd] = true;
  }
  closedir(dir);
  char line[4096 * 6 + 16];
  size_t used = std::strlen(head);
  std::memcpy(line, head, used);
  for (int fd = first; fd < 4096; ++fd) {
    if (!held[fd]) continue;
    char digits[16];
    int n = 0;
    int value = fd;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    line[used++] = ' ';
    while (n > 0) line[used++] = digits[--n];
  }
  line[used++] = '\n';
  write_all(1, line, used);
}

void copy_input() {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    write_all(1, buffer, static_cast<size_t>(n));
  }
}

// The lines of /proc/self/status that give the blocked and ignored signals.
void print_signal_state() {
  const int fd = open("/proc/self/status", O_RDONLY);
  if (fd < 0) fail("open /proc/self/status");
  char text[16384];
  size_t used = 0;
  for (ssize_t n; (n = read(fd, text + used, sizeof text - 1 - used)) > 0;) {
    used += static_cast<size_t>(n);
  }
  close(fd);
  text[used] = '\0';
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line + 1) : std::strlen(line);
    if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0) {
      write_all(1, line, length);
    }
    line += length;
  }
}

double cpu_ms() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

[[noreturn]] void die_by_signal(int signal_number) {
  // A core dump would set the core flag in the wait status the tests compare.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::signal(signal_number, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigaddset(&all, signal_number);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  kill(getpid(), signal_number);
  fail("still alive after kill");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* action = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&]() -> unsigned long {
      if (value == nullptr) {
        errno = EINVAL;
        fail(action);
      }
      ++i;
      return std::strtoul(value, nullptr, 10);
    };
    if (std::strcmp(action, "--") == 0) {
      break;
    } else if (std::strcmp(action, "fds") == 0) {
      list_fds("fds:", 0);
    } else if (std::strcmp(action, "extra-fds") == 0) {
      list_fds("extra fds:", 3);
    } else if (std::strcmp(action, "closed") == 0) {
      if (fcntl(static_cast<int>(number()), F_GETFD) != -1) _exit(3);
    } else if (std::strcmp(action, "sigs") == 0) {
      print_signal_state();
    } else if (std::strcmp(action, "env") == 0) {
      for (char** e = environ; *e != nullptr; ++e) {
        write_text(1, *e);
        write_text(1, "\n");
      }
    } else if (std::strcmp(action, "argv") == 0) {
      for (int k = 0; k < argc; ++k) {
        write_text(1, argv[k]);
        write_text(1, "\n");
      }
    } else if (std::strcmp(action, "cat") == 0) {
      copy_input();
    } else if (std::strcmp(action, "out") == 0) {
      write_pattern(1, number());
    } else if (std::strcmp(action, "err") == 0) {
      write_pattern(2, number());
    } else if (std::strcmp(action, "say") == 0 || std::strcmp(action, "saye") == 0) {
      if (value == nullptr) {
        errno = EINVAL;
        fail(action);
      }
      write_text(action[3] == 'e' ? 2 : 1, value);
      ++i;
    } else if (std::strcmp(action, "cpu") == 0) {
      const double until = cpu_ms() + static_cast<double>(number());
      volatile unsigned long spin = 0;
      while (cpu_ms() < until) spin = spin + 1;
    } else if (std::strcmp(action, "sleep") == 0) {
      const unsigned long ms = number();
      timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
      while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
      }
    } else if (std::strcmp(action, "exit") == 0) {
      _exit(static_cast<int>(number()));
    } else if (std::strcmp(action, "signal") == 0) {
      die_by_signal(static_cast<int>(number()));
    } else {
      errno = EINVAL;
      fail(action);
    }
  }
  return 0;
}
