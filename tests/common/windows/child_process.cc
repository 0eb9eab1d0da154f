/*
 * Builds a Windows command line and environment block, starts a program on three pipes and gathers
 * its output and exit code. Each pipe has an end kept here and an end for the child; the child's
 * ends are closed here straight after the start, so that end of file can travel through the pipes.
 * Input and error then run on threads of their own while the calling thread reads the output, and
 * the exit code is asked for only after the streams have ended.
 */
#include "windows/child_process.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "windows/files.h"
#include "windows/text.h"

std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  // Length of the run of backslashes not yet written, held back because what follows decides
  // whether it is doubled. For a\"b the run is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go
  // before it, giving "a\\\"b"; in a\b c the single one is copied as it is.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a '"'.
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  // ... and before the closing quote, which must stay a quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string quote_program_name(const std::string& name) {
  if (name.find('"') != std::string::npos) return "";
  return "\"" + name + "\"";
}

std::string command_line_for(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += i == 0 ? quote_program_name(args[i]) : quote_argument(args[i]);
  }
  return line;
}

std::string describe_exit(unsigned long exit_code) {
  char text[40];
  if (exit_code >= 0xC0000000UL)
    std::snprintf(text, sizeof text, "exception 0x%08lx", exit_code);
  else
    std::snprintf(text, sizeof text, "exit %lu", exit_code);
  return text;
}

namespace {

struct pipe_ends {
  HANDLE ours = nullptr;
  HANDLE theirs = nullptr;
};

// A pipe whose child end alone is inheritable. `child_reads`: the child's end
// is the reading one (its standard input).
bool make_pipe(pipe_ends& ends, bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return false;
  ends.ours = child_reads ? write_end : read_end;
  ends.theirs = child_reads ? read_end : write_end;
  // CreatePipe made both ends inheritable. A child holding the write end of its own standard input
  // would never see that input end.
  SetHandleInformation(ends.ours, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void close_handle(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  // Nulling the caller's variable makes a second close harmless: the feeder closes in.ours, and
  // the last loop of run_program passes over it again.
  handle = nullptr;
}

std::string drain(HANDLE from) {
  std::string all;
  char buffer[65536];
  // Once no write end is left open, ReadFile fails, which is the normal way out of this loop.
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
  return all;
}

void feed(HANDLE to, const std::string& input) {
  size_t done = 0;
  while (done < input.size()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(input.size() - done, 65536));
    // A child may end or close its input before reading all of it; the rest is then dropped
    // without an error.
    if (!WriteFile(to, input.data() + done, piece, &written, nullptr) || written == 0) break;
    done += written;
  }
}

bool without(const program_run& run, int stream) {
  for (int s : run.no_handle)
    if (s == stream) return true;
  return false;
}

// Between making the child's ends inheritable and closing them after the
// start, another thread's start would inherit them too, and a pipe would
// then not end when our child does. The handle list below keeps them to
// their own child (on Windows and under wine 8.0 alike:
// pex_windows.Handles.ChildHoldsItsThreeStandardHandlesAlone); this lock
// keeps the starts of one test process apart all the same.
std::mutex start_lock;

}  // namespace

program_outcome run_program(const program_run& run) {
  program_outcome outcome;
  std::wstring line =
      widen(run.command_line.empty() ? command_line_for(run.args) : run.command_line);
  std::wstring block;
  for (const std::string& entry : run.env) block += widen(entry) + L'\0';
  // Each entry ends with a NUL and one more ends the block, so an empty block needs two: "A=1"
  // gives A=1, NUL, NUL.
  if (run.env.empty()) block += L'\0';
  block += L'\0';

  pipe_ends in, out, err;
  std::unique_lock<std::mutex> starting(start_lock);
  if (!make_pipe(in, true) || !make_pipe(out, false) || !make_pipe(err, false)) {
    // Read before the handles are closed, since later calls may overwrite it. Pipes not yet made
    // hold null ends, which close_handle skips.
    outcome.start_error = GetLastError();
    for (pipe_ends* p : {&in, &out, &err}) {
      close_handle(p->ours);
      close_handle(p->theirs);
    }
    return outcome;
  }
  for (int stream : {0, 1, 2}) {
    if (!without(run, stream)) continue;
    pipe_ends& p = stream == 0 ? in : stream == 1 ? out : err;
    // Our end stays open but has no partner, so feed and drain on it stop at once.
    close_handle(p.theirs);
  }

  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = in.theirs;
  start.StartupInfo.hStdOutput = out.theirs;
  start.StartupInfo.hStdError = err.theirs;
  HANDLE inherited[3];
  DWORD count = 0;
  for (HANDLE h : {in.theirs, out.theirs, err.theirs})
    if (h) inherited[count++] = h;
  SIZE_T size = 0;
  // This first call is meant to fail: it only reports the size needed. The buffer and the array of
  // handles must both outlive CreateProcessW.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  start.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed =
      count > 0 && InitializeProcThreadAttributeList(start.lpAttributeList, 1, 0, &size) &&
      UpdateProcThreadAttribute(start.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                inherited, count * sizeof(HANDLE), nullptr, nullptr);
  if (!listed) start.lpAttributeList = nullptr;

  std::wstring application = system_path(run.path);
  std::wstring cwd = run.cwd.empty() ? L"" : system_path(run.cwd);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. With no handles to
  // pass on, inheritance is off altogether.
  outcome.started = CreateProcessW(
      application.c_str(), line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, block.data(),
      cwd.empty() ? nullptr : cwd.c_str(), &start.StartupInfo, &process);
  if (!outcome.started) outcome.start_error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(start.lpAttributeList);
  // Must come before the draining: a write end still open here would keep drain waiting after the
  // child has gone.
  for (pipe_ends* p : {&in, &out, &err}) close_handle(p->theirs);
  starting.unlock();

  if (outcome.started) {
    std::thread feeder([&] {
      feed(in.ours, run.input);
      close_handle(in.ours);
    });
    std::thread error_reader([&] { outcome.err = drain(err.ours); });
    outcome.out = drain(out.ours);
    error_reader.join();
    feeder.join();
    // The streams can end before the process does, and until then GetExitCodeProcess would answer
    // 259 (STILL_ACTIVE), which is also a valid exit code.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exit_code = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (pipe_ends* p : {&in, &out, &err}) close_handle(p->ours);
  return outcome;
}
