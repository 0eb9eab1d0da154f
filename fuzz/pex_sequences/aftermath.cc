/*
 * Judges what a worker process is left with after its threads have finished, and returns the first
 * problem found. The facts come from the process and its working directory: waitpid, the open
 * descriptors, and the files there. What they are held against comes from the model in each
 * thread_run and from the descriptors noted earlier. Children are checked first, since one still
 * running could go on changing the files and output examined later.
 */
#include "aftermath.h"

#include <errno.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "child_process.h"
#include "describe.h"
#include "files.h"
#include "paths.h"

namespace pex_seq {

namespace {

finding found(const std::string& signature, const std::string& message) {
  return {signature, message};
}

// With WNOHANG a positive result is a child that has ended and is reaped here, 0 means children
// exist but none has ended, and -1 means there is none to wait for and passes.
std::optional<finding> check_children() {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG);
  if (pid > 0) {
    return found("aftermath: children", "a child was left unwaited: " + std::to_string(pid) + " (" +
                                            status_words(status) + ")");
  }
  if (pid == 0) return found("aftermath: children", "a child of the worker is still running");
  return std::nullopt;
}

// readlink writes no terminating null, so the text is built from the length it returns.
std::string what_fd_is(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return std::to_string(fd) +
         (n > 0 ? " (" + std::string(target, static_cast<std::size_t>(n)) + ")" : "");
}

// Both lists must be in ascending order, which binary_search needs. With {0, 1, 2} before and {0,
// 2, 5} after, the message names 5 as left open and then 1 as closed.
std::optional<finding> check_descriptors(const std::vector<int>& before) {
  const std::vector<int> after = open_descriptors();
  if (after == before) return std::nullopt;
  std::string message = "descriptors differ from those before the threads started:";
  for (int fd : after) {
    if (!std::binary_search(before.begin(), before.end(), fd))
      message += " left open " + what_fd_is(fd);
  }
  for (int fd : before) {
    if (!std::binary_search(after.begin(), after.end(), fd))
      message += " closed " + std::to_string(fd);
  }
  return found("aftermath: descriptors", message);
}

// The size is compared first, which keeps the subtraction in the suffix test from wrapping below
// zero. The 6 is the length of XXXXXX, and the characters in its place are not looked at: name
// "ab" with suffix ".c" matches "abQ1w2E3.c", 2 + 6 + 2 characters.
bool random_name_matches(const expected_file& f, const std::string& name) {
  return name.size() == f.name.size() + 6 + f.suffix.size() &&
         name.compare(0, f.name.size(), f.name) == 0 &&
         name.compare(name.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0;
}

std::string shown_name(const expected_file& f) {
  return f.dir + "/" + f.name + (f.random_name ? "XXXXXX" + f.suffix : "");
}

std::string alternatives(const bytes_set& content) {
  std::string text;
  for (const std::string& alt : content.alts) text += (text.empty() ? "" : " or ") + excerpt(alt);
  return text;
}

// One directory's files against the expected ones. Each file answers one
// expectation: those by name first, then those with random characters whose
// bytes are known, then the rest.
std::optional<finding> check_directory(const std::string& dir,
                                       std::vector<expected_file> expected) {
  std::vector<std::string> names;
  for (const std::string& name : entries_of(dir)) {
    if (name != "missing") names.push_back(name);
  }
  auto bytes_of = [&dir](const std::string& name) {
    return read_file(dir + "/" + name, "(unreadable)");
  };
  auto wrong_bytes = [&](const std::string& name, const expected_file& e) {
    return found("aftermath: file bytes", dir + "/" + name + " holds " + excerpt(bytes_of(name)) +
                                              "\n  expected " + alternatives(e.content));
  };
  // Pass 1 takes random names with known bytes, pass 2 those with unknown bytes. Were the unknown
  // ones tried earlier, one could take the file a known one needs.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto e = expected.begin(); e != expected.end();) {
      const bool now =
          pass == 0 ? !e->random_name : e->random_name && (pass == 1) == e->content.known;
      // Outside its pass an expectation gets names.end(), as if nothing fitted, and waits for a
      // later pass.
      auto n = !now ? names.end()
                    : std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                        if (!e->random_name) return name == e->name;
                        return random_name_matches(*e, name) && e->content.holds(bytes_of(name));
                      });
      if (n == names.end()) {
        ++e;
        continue;
      }
      names.erase(n);
      e = expected.erase(e);
    }
  }
  for (const expected_file& e : expected) {
    for (const std::string& name : names) {
      if (e.random_name ? random_name_matches(e, name) : name == e.name)
        return wrong_bytes(name, e);
    }
    return found("aftermath: files", "no file " + shown_name(e) + " where one should be");
  }
  if (!names.empty())
    return found("aftermath: files", "a file left behind: " + dir + "/" + names.front());
  return std::nullopt;
}

// The threads' files are pooled first because "tmp" is shared: checked thread by thread, one
// thread's file there would look left behind to another. Directories are compared as text, so
// f.dir must be spelt as thread_dir spells it.
std::optional<finding> check_files(const test_case& c, const std::vector<thread_run>& threads) {
  std::vector<expected_file> all;
  for (const thread_run& t : threads) {
    for (expected_file& f : t.model.files_left()) all.push_back(std::move(f));
  }
  std::vector<std::string> dirs = {"tmp"};
  for (std::size_t t = 0; t < c.threads.size(); ++t)
    dirs.push_back(thread_dir(static_cast<int>(t)));
  for (const std::string& dir : dirs) {
    std::vector<expected_file> here;
    for (const expected_file& f : all) {
      if (f.dir == dir) here.push_back(f);
    }
    if (std::optional<finding> problem = check_directory(dir, here)) return problem;
  }
  return std::nullopt;
}

// The worker's standard output or error holds what the children wrote there,
// in an order the threads' timing decides: compared byte for byte, sorted.
std::optional<finding> check_caller_output(const test_case& c,
                                           const std::vector<thread_run>& threads, int fd) {
  if (c.around.closed[fd]) return std::nullopt;
  std::string expected;
  for (const thread_run& t : threads) {
    for (const bytes_set& part : t.model.caller_output(fd)) {
      // One part with several possible contents leaves the total undecided, so the comparison is
      // given up for this descriptor.
      if (!part.single()) return std::nullopt;
      expected += part.alts[0];
    }
  }
  const std::string name = fd == 1 ? "stdout" : "stderr";
  std::string got = read_file(name, "(unreadable)");
  // If one thread's child writes "ab" and another's "cd", the file may hold "acbd"; sorted, both
  // sides are "abcd". The unsorted text is kept for the message.
  std::string sorted_got = got;
  std::sort(sorted_got.begin(), sorted_got.end());
  std::sort(expected.begin(), expected.end());
  if (sorted_got == expected) return std::nullopt;
  return found("aftermath: standard " + std::string(fd == 1 ? "output" : "error"),
               "the worker's " + name + " holds " + excerpt(got) + "; the children wrote " +
                   std::to_string(expected.size()) +
                   " bytes there, these sorted: " + excerpt(expected));
}

}  // namespace

std::optional<finding> check_aftermath(const test_case& c, const std::vector<int>& fds_before,
                                       const std::vector<thread_run>& threads) {
  if (auto problem = check_children()) return problem;
  if (auto problem = check_descriptors(fds_before)) return problem;
  if (auto problem = check_files(c, threads)) return problem;
  if (auto problem = check_caller_output(c, threads, 1)) return problem;
  return check_caller_output(c, threads, 2);
}

}  // namespace pex_seq
