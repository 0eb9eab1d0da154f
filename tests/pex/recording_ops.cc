/*
 * Stands in for the process and file operations of a runner: each slot writes a line to a log and
 * hands out made-up descriptor and pid numbers, and no process is started. The state lives in the
 * `recording` that the runner's ops_data points to. Slots that can fail ask for a planned fault by
 * slot name and call count, log the result, and set errno last. Descriptors enter the open set
 * when opened or piped and leave it through a spawn, a close or the closing of their stream.
 * Misuse is noted in `violations` and the call still goes on.
 */
#include "tests/pex/recording_ops.h"

#include <stdio.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

// The cast is unchecked, so ops_data must point to a recording before any slot runs.
recording* rec_of(pex_runner* r) { return static_cast<recording*>(r->ops_data); }

void add(recording* rec, const std::string& line) {
  rec->log.push_back(line);
  // The callback runs inside the slot, before a failing slot sets errno, so what it does to errno
  // cannot hide the planned error.
  if (rec->on_call) rec->on_call(line);
}

// Counts the call and returns the fault planned for it, if any.
const recording::fault* planned_fault(recording* rec, const std::string& slot) {
  // A missing entry starts at 0, so calls count from 1: a fault with call 2 hits the second call
  // of that slot. Failed calls count too. The pointer returned leads into `faults`, and callers
  // read it after on_call has run, so a callback must leave that list alone.
  int n = ++rec->calls[slot];
  for (const recording::fault& f : rec->faults) {
    if (f.slot == slot && f.call == n) return &f;
  }
  return nullptr;
}

// A negative errno_on_success leaves errno as it is; 0 or more is stored, to show up a caller that
// trusts errno after a success.
void succeeded(recording* rec) {
  if (rec->errno_on_success >= 0) errno = rec->errno_on_success;
}

// Numbers only go up and are not reused, so a stale descriptor cannot pass for a newer one.
int new_fd(recording* rec) {
  int fd = rec->next_fd++;
  rec->open_fds.insert(fd);
  return fd;
}

// Takes `fd` out of the open set; a descriptor that is not open is a misuse.
void release_fd(recording* rec, int fd, const char* who) {
  if (rec->open_fds.erase(fd) == 0) {
    rec->violations.push_back(std::string(who) + " of fd " + std::to_string(fd) + " not open");
  }
}

void require_open(recording* rec, int fd, const char* what) {
  if (rec->open_fds.count(fd) == 0) {
    rec->violations.push_back(std::string("spawn given ") + what + " fd " + std::to_string(fd) +
                              " not open");
  }
}

// --- streams ---------------------------------------------------------------

struct cookie {
  // Not owned: the recording must outlive the stream, because closing the stream still logs to it.
  recording* rec;
  int fd;
  std::string data;
  std::size_t pos;
  int close_errno;
};

ssize_t cookie_read(void* c, char* buf, size_t size) {
  cookie* k = static_cast<cookie*>(c);
  // `pos` never passes the end of `data`. With 5 bytes, pos 3 and size 10, this gives 2; the next
  // read gives 0, which stdio takes as end of file.
  std::size_t n = std::min(size, k->data.size() - k->pos);
  std::memcpy(buf, k->data.data() + k->pos, n);
  k->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t cookie_write(void* c, const char* buf, size_t size) {
  cookie* k = static_cast<cookie*>(c);
  // stdio buffers, so bytes may arrive here only on a flush or on close.
  k->rec->stream_output[k->fd].append(buf, size);
  return static_cast<ssize_t>(size);
}

int cookie_close(void* c) {
  cookie* k = static_cast<cookie*>(c);
  int result = k->close_errno == 0 ? 0 : -1;
  add(k->rec, "stream_close(" + std::to_string(k->fd) + ") = " + std::to_string(result));
  if (k->fd >= 0) release_fd(k->rec, k->fd, "stream_close");
  // Saved before the cookie is freed and stored in errno after it, so neither the callback nor the
  // delete can disturb the value. The cookie goes even when the close fails, since the stream is
  // gone either way.
  int e = k->close_errno;
  delete k;
  if (result != 0) errno = e;
  return result;
}

std::FILE* make_stream(recording* rec, int fd, const char* mode, int close_errno) {
  cookie* k = new cookie{rec, fd, {}, 0, close_errno};
  // The input is copied now, so later changes to stream_input do not reach this stream. Without an
  // entry it reads as empty.
  auto it = rec->stream_input.find(fd);
  if (it != rec->stream_input.end()) k->data = it->second;
#if defined(__APPLE__) || defined(__NetBSD__) || defined(__OpenBSD__)
  // These C libraries make streams of functions through funopen(), which
  // counts in int and tells reading from writing by the functions given.
  using read_function = int (*)(void*, char*, int);
  using write_function = int (*)(void*, const char*, int);
  const bool update = std::strchr(mode, '+') != nullptr;
  read_function reader = [](void* c, char* buf, int size) {
    return static_cast<int>(cookie_read(c, buf, static_cast<size_t>(size)));
  };
  write_function writer = [](void* c, const char* buf, int size) {
    return static_cast<int>(cookie_write(c, buf, static_cast<size_t>(size)));
  };
  // "r" gets only the reader, "w" only the writer, and a mode with '+' both.
  return funopen(k, mode[0] == 'r' || update ? reader : nullptr,
                 mode[0] != 'r' || update ? writer : nullptr, nullptr, cookie_close);
#else
  cookie_io_functions_t io = {cookie_read, cookie_write, nullptr, cookie_close};
  return fopencookie(k, mode, io);
#endif
}

// --- slots -----------------------------------------------------------------

// The two open slots: a planned fault gives -1 with its errno, anything else a
// new fake descriptor.
int fake_open(recording* rec, const char* slot, const std::string& call) {
  if (const recording::fault* f = planned_fault(rec, slot)) {
    add(rec, call + "-1");
    errno = f->error_number;
    return -1;
  }
  int fd = new_fd(rec);
  add(rec, call + std::to_string(fd));
  succeeded(rec);
  return fd;
}

int rec_read_open(pex_runner* r, const char* name, int binary) {
  return fake_open(rec_of(r), "read_open",
                   "read_open(" + std::string(name) + " " + std::to_string(binary) + ") = ");
}

int rec_write_open(pex_runner* r, const char* name, int binary, int append) {
  return fake_open(rec_of(r), "write_open",
                   "write_open(" + std::string(name) + " " + std::to_string(binary) + " " +
                       std::to_string(append) + ") = ");
}

pid_t rec_spawn(pex_runner* r, int flags, const char* executable, char* const* argv,
                char* const* env, int in_fd, int out_fd, int err_fd, int close_fd,
                const char** errmsg, int* err) {
  recording* rec = rec_of(r);
  std::ostringstream call;
  call << "spawn(0x" << std::hex << flags << std::dec << " " << executable << " in=" << in_fd
       << " out=" << out_fd << " err=" << err_fd << " close=" << close_fd << ") = ";
  // 0, 1 and 2 in their own places are the standard descriptors, which are not tracked. The checks
  // come before the fault lookup, so misuse is noted even when the spawn is planned to fail.
  if (in_fd != 0) require_open(rec, in_fd, "in");
  if (out_fd != 1) require_open(rec, out_fd, "out");
  if (err_fd != 2) require_open(rec, err_fd, "err");
  if (close_fd >= 0) require_open(rec, close_fd, "close");
  // A failed spawn takes nothing from the open set, so the caller still has to close its
  // descriptors.
  if (const recording::fault* f = planned_fault(rec, "spawn")) {
    add(rec, call.str() + "-1");
    *errmsg = f->text != nullptr ? f->text : "spawn failed";
    *err = f->error_number;
    return -1;
  }
  // Success: the parent's copies of the child's descriptors are gone.
  if (in_fd != 0) rec->open_fds.erase(in_fd);
  // With in=3, out=5 and close=4, 3 and 5 leave the set but 4 stays open for the caller. No
  // violation is added here, as require_open has already noted a descriptor that was not open.
  if (out_fd != 1) rec->open_fds.erase(out_fd);
  if (err_fd != 2) rec->open_fds.erase(err_fd);
  pid_t pid = rec->next_pid++;
  rec->started.insert(pid);
  rec->spawns.push_back({flags, executable, argv, env});
  add(rec, call.str() + std::to_string(pid));
  succeeded(rec);
  return pid;
}

int rec_fd_close(pex_runner* r, int fd) {
  recording* rec = rec_of(r);
  add(rec, "fd_close(" + std::to_string(fd) + ")");
  release_fd(rec, fd, "fd_close");
  succeeded(rec);
  return 0;
}

int rec_reap(pex_runner* r, pid_t pid, int* status, pex_child_time* time, int done,
             const char** errmsg, int* err) {
  recording* rec = rec_of(r);
  std::string call = "reap(" + std::to_string(pid) + " done=" + std::to_string(done) +
                     " time=" + (time != nullptr ? "1" : "0") + ") = ";
  // A pid is marked as reaped before the fault lookup, so reaping again after a planned failure
  // counts as a second reap.
  if (rec->started.count(pid) == 0) {
    rec->violations.push_back("reap of unknown pid " + std::to_string(pid));
  } else if (!rec->reaped.insert(pid).second) {
    rec->violations.push_back("second reap of pid " + std::to_string(pid));
  }
  if (const recording::fault* f = planned_fault(rec, "reap")) {
    add(rec, call + "-1");
    *errmsg = f->text != nullptr ? f->text : "wait";
    *err = f->error_number;
    errno = f->error_number;  // as a failed wait leaves it
    return -1;
  }
  // Without a planned status the pid itself is the status, so a test can tell which child each one
  // came from.
  auto it = rec->status_of.find(pid);
  *status = it != rec->status_of.end() ? it->second : pid;
  if (time != nullptr) *time = pex_child_time{pid, 1, 2, 3};
  add(rec, call + "0");
  succeeded(rec);
  return 0;
}

int rec_pipe_pair(pex_runner* r, int* fds, int binary) {
  recording* rec = rec_of(r);
  std::string call = "pipe_pair(" + std::to_string(binary) + ") = ";
  if (const recording::fault* f = planned_fault(rec, "pipe_pair")) {
    add(rec, call + "-1");
    errno = f->error_number;
    return -1;
  }
  // The read end takes the lower number: with next_fd at 3, the pair is 3 and 4. On a fault `fds`
  // is left untouched.
  fds[0] = new_fd(rec);
  fds[1] = new_fd(rec);
  add(rec, call + std::to_string(fds[0]) + " " + std::to_string(fds[1]));
  succeeded(rec);
  return 0;
}

std::FILE* stream_slot(pex_runner* r, const char* slot, int fd, int binary, const char* mode) {
  recording* rec = rec_of(r);
  std::string call =
      std::string(slot) + "(" + std::to_string(fd) + " " + std::to_string(binary) + ") = ";
  if (const recording::fault* f = planned_fault(rec, slot)) {
    add(rec, call + "null");
    errno = f->error_number;
    return nullptr;
  }
  // The descriptor stays in the open set while the stream has it; cookie_close releases it.
  // Closing it through fd_close as well would be noted as a violation.
  if (rec->open_fds.count(fd) == 0) {
    rec->violations.push_back(std::string(slot) + " of fd " + std::to_string(fd) + " not open");
  }
  add(rec, call + "stream");
  std::FILE* stream = make_stream(rec, fd, mode, 0);
  // Comes after make_stream, whose allocations could change errno.
  succeeded(rec);
  return stream;
}

std::FILE* rec_stream_read(pex_runner* r, int fd, int binary) {
  return stream_slot(r, "stream_read", fd, binary, "r");
}

std::FILE* rec_stream_write(pex_runner* r, int fd, int binary) {
  return stream_slot(r, "stream_write", fd, binary, "w");
}

void rec_finish(pex_runner* r) { add(rec_of(r), "finish()"); }

}  // namespace

// With -1 for the descriptor, closing skips the open set, and what is written is kept under key
// -1. A nonzero close_errno makes fclose fail with that errno.
std::FILE* recording::detached_stream(int close_errno) {
  return make_stream(this, -1, "w", close_errno);
}

const pex_ops recording_ops = {rec_read_open,   rec_write_open,   rec_spawn,
                               rec_fd_close,    rec_reap,         rec_pipe_pair,
                               rec_stream_read, rec_stream_write, rec_finish};

// The same slots with a null finish, for testing a runner whose table lacks that slot.
const pex_ops recording_ops_no_finish = {rec_read_open,   rec_write_open,   rec_spawn,
                                         rec_fd_close,    rec_reap,         rec_pipe_pair,
                                         rec_stream_read, rec_stream_write, nullptr};

pex_runner* recording_runner(recording* rec, int create_flags, const char* temp_base,
                             const pex_ops* ops) {
  pex_runner* r = pex_new_with_ops(create_flags, "test-prog", temp_base, ops);
  // `rec` stays the caller's and must outlive the runner, whose slots write to it.
  r->ops_data = rec;
  return r;
}
