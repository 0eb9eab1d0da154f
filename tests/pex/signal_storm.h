// Starting children while the process group is flooded with a signal that the
// caller catches: the handler records the process it runs in, and a vfork
// child shares the caller's memory until it execs, so a run of the caller's
// handler in a child is recorded where the caller sees it. Shared by the
// runner's tests; call it in a forked child of the test, which it makes the
// leader of a process group of its own.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace signal_storm {

inline constexpr int record_capacity = 1 << 16;
inline pid_t handler_pids[record_capacity];
inline std::atomic<int> handler_runs{0};

inline void record_pid(int) {
  const int at = handler_runs.fetch_add(1);
  if (at < record_capacity) handler_pids[at] = getpid();
}

inline std::atomic<bool> stop_sending{false};
inline int storm_signal = SIGUSR1;

// Sends the storm's signal to the process group until told to stop; blocks it
// itself, so the signal goes to the thread that starts the children.
inline void* send_signals(void*) {
  sigset_t sent;
  sigemptyset(&sent);
  sigaddset(&sent, storm_signal);
  pthread_sigmask(SIG_BLOCK, &sent, nullptr);
  while (!stop_sending.load()) {
    kill(0, storm_signal);
    timespec pause = {0, 50000};
    nanosleep(&pause, nullptr);
  }
  return nullptr;
}

// Calls `start` `starts` times while another thread sends `signal_number`
// (SIGUSR1 unless given) to the process group every 50 microseconds; it is
// caught without SA_RESTART.
// `start` returns what it saw, which must be one of `accepted`. The facts:
// "handled foreign=0 unexpected=0 no_children" when the handler ran, never in
// another process, every start gave an accepted result and no child is left;
// "skipped: <why>" when the signal cannot be sent at all.
inline std::string starts_under_signal_storm(int starts, const std::function<std::string()>& start,
                                             const std::vector<std::string>& accepted,
                                             int signal_number = SIGUSR1) {
  storm_signal = signal_number;
  setpgid(0, 0);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = record_pid;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Some systems refuse a signal they list (a 32-bit program on some 64-bit
  // kernels cannot send the last real-time signals): nothing to storm with.
  if (kill(getpid(), signal_number) != 0) {
    return "skipped: this system refuses to send signal " + std::to_string(signal_number) + " (" +
           std::strerror(errno) + ")";
  }

  // A plain thread: under a descriptor limit the sanitizers cannot check the
  // dynamic type of std::thread's state.
  pthread_t storm;
  pthread_create(&storm, nullptr, send_signals, nullptr);
  int unexpected = 0;
  std::string first_unexpected;
  for (int i = 0; i < starts; ++i) {
    const std::string result = start();
    bool fine = false;
    for (const std::string& a : accepted) fine = fine || result == a;
    if (!fine && unexpected++ == 0) first_unexpected = result;
  }
  stop_sending.store(true);
  pthread_join(storm, nullptr);

  const int runs = handler_runs.load() < record_capacity ? handler_runs.load() : record_capacity;
  int foreign = 0;
  for (int i = 0; i < runs; ++i) foreign += handler_pids[i] != getpid();
  const bool no_children = no_children_left();
  return std::string(runs > 0 ? "handled" : "never_handled") +
         " foreign=" + std::to_string(foreign) + " unexpected=" + std::to_string(unexpected) +
         (unexpected ? " (" + first_unexpected + ")" : "") +
         (no_children ? " no_children" : " children_left");
}

}  // namespace signal_storm
