// A pex_ops table for tests of the runner core: no real process or descriptor
// is ever made.
//
// Every slot call appends one line to `log` ("slot(args) = result"), so a test
// compares the whole sequence of system work a runner operation did with the
// sequence it expects. Descriptors are handed out from 100 upwards and process
// ids from 1000 upwards. The table keeps the set of its descriptors that are
// open and notes every misuse in `violations`: closing a descriptor that is not
// open (twice, or never opened, or 0/1/2), handing spawn one that is closed,
// waiting for a child twice or for one never started.
//
// Faults: fail("slot", n, E) makes the n-th call of that slot (counted from 1)
// fail with error number E, as the POSIX table would (negative result or null
// with errno E; spawn and reap also store a text, "spawn failed"/"wait" unless
// one is given).
//
// Streams: stream_read and stream_write return real FILE*s (fopencookie) that
// read `stream_input[fd]`, collect what is written in `stream_output[fd]`, and
// on fclose log "stream_close(fd) = 0" and close their descriptor.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pex/pex.h"

struct recording {
  struct fault {
    std::string slot;
    int call;
    int error_number;
    const char* text;
  };
  struct spawned {
    int flags;
    std::string executable;
    char* const* argv;
    char* const* env;
  };

  std::vector<std::string> log;
  std::vector<std::string> violations;
  std::set<int> open_fds;
  std::vector<fault> faults;
  std::map<std::string, int> calls;  // calls so far, per slot
  std::vector<spawned> spawns;       // successful spawns, in order
  std::set<pid_t> started;
  std::set<pid_t> reaped;
  std::map<pid_t, int> status_of;  // wait status a reap stores; default: the pid itself
  std::map<int, std::string> stream_input;
  std::map<int, std::string> stream_output;
  int next_fd = 100;
  pid_t next_pid = 1000;
  // When not negative, every successful slot call sets errno to it, as library
  // code may on success; shows that the core does not trust a stale errno.
  int errno_on_success = -1;
  // Called with each log line just after it is added.
  std::function<void(const std::string&)> on_call;

  void fail(const std::string& slot, int call, int error_number, const char* text = nullptr) {
    faults.push_back({slot, call, error_number, text});
  }
  // Clears the log (not the descriptor bookkeeping).
  void clear_log() { log.clear(); }
  // A write stream on no descriptor whose fclose fails with `close_errno`
  // (or succeeds when it is 0); logged as "stream_close(-1)".
  std::FILE* detached_stream(int close_errno);
};

extern const pex_ops recording_ops;

// The recording table without its finish slot.
extern const pex_ops recording_ops_no_finish;

// pex_new_with_ops() with the recording table, ops_data pointing to `rec`.
pex_runner* recording_runner(recording* rec, int create_flags, const char* temp_base = nullptr,
                             const pex_ops* ops = &recording_ops);

// The argument vector of the stages the tests launch.
inline char* const recorded_argv[] = {const_cast<char*>("prog"), const_cast<char*>("-x"), nullptr};

// Launches a stage that must start.
inline void launch_ok(pex_runner* r, int flags, const char* exe, const char* outname = nullptr,
                      const char* errname = nullptr) {
  int err = -1;
  const char* errmsg = pex_launch(r, flags, exe, recorded_argv, outname, errname, &err);
  ASSERT_EQ(errmsg, nullptr) << errmsg << " " << err;
}
