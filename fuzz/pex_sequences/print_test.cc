/*
 * Turns a test case into the source text of a gtest test that replays it without the fuzzer. For
 * each thread it steps a fresh thread_model through the calls, and prints each call beside a check
 * of what the model expects, leaving out calls the model skips. The stepped models are kept,
 * because the checks after the threads end (files left, output written) come from their final
 * state. Text is written strictly in order, so helpers that print declarations must run before the
 * line that uses them.
 */
#include "print_test.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "describe.h"
#include "model.h"
#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

namespace {

// Long byte strings are compared by size and beginning only.
constexpr std::size_t literal_limit = 2000;

std::string quoted(const std::string& text) { return cpp_literal(text); }

// A condition that `got` (a std::string) is one of the alternatives.
std::string holds_condition(const std::string& got, const bytes_set& set) {
  // An empty set gives "false", so the printed check fails rather than passing unnoticed.
  std::string condition;
  for (const std::string& alt : set.alts) {
    std::string one;
    if (alt.size() <= literal_limit) {
      // The length is given explicitly so that zero bytes inside the text do not cut the string
      // short.
      one = got + " == std::string(" + quoted(alt) + ", " + std::to_string(alt.size()) + ")";
    } else {
      // At 2000 bytes the text is still compared whole; at 2001 only the size and the first 100
      // bytes are.
      one = "(" + got + ".size() == " + std::to_string(alt.size()) + " && " + got +
            ".compare(0, 100, " + quoted(alt.substr(0, 100)) + ") == 0)";
    }
    condition += (condition.empty() ? "" : " || ") + one;
  }
  return condition.empty() ? "false" : condition;
}

// The result is put in parentheses because callers join it to other conditions with &&, which
// binds tighter than the || between alternatives. Allowed statuses 0 and 256 print as two
// comparisons, each followed by its meaning in words.
std::string status_condition(const std::string& v, const status_set& s) {
  if (s.any) return "(WIFEXITED(" + v + ") || WIFSIGNALED(" + v + "))";
  std::string condition;
  for (int status : s.allowed) {
    condition += (condition.empty() ? "" : " || ") + v + " == " + std::to_string(status) + " /* " +
                 status_words(status) + " */";
  }
  return condition.empty() ? "false" : "(" + condition + ")";
}

// err is compared only together with a message; on success its value is not looked at. Zero is
// printed as a digit, as it is no errno.
std::string text_condition(const std::optional<std::string>& errmsg, int err) {
  if (!errmsg) return "errmsg == nullptr";
  return "errmsg != nullptr && std::strcmp(errmsg, " + quoted(*errmsg) +
         ") == 0 && err == " + (err == 0 ? std::string("0") : errno_name(err));
}

// Builds the text in out_, indented by depth_. Each depth_ increase needs its decrease, which
// open_block and close_block pair up for plain blocks.
class printer {
 public:
  printer(const test_case& c, bool names_kept) : c_(c), names_kept_(names_kept) {}

  // The printed test has two layers. The lambda given to run_child sets up the surroundings, runs
  // the threads and gathers complaints in `facts`. The outer part then expects that text to be
  // empty, the exit status to be 0 and the output to match. An empty `facts` therefore means every
  // check inside held.
  std::string print(const std::string& signature) {
    char seed[32];
    std::snprintf(seed, sizeof seed, "%016llx", static_cast<unsigned long long>(c_.seed));
    line("// Found by fuzz_pex_sequences, case 0x" + std::string(seed) +
         (signature.empty() ? "" : ": " + signature) + ".");
    line("// Surroundings: " + describe_surroundings(c_.around) + ".");
    line("// Needs \"pex/pex.h\", \"support/temp_file.h\", \"files.h\", \"process.h\",");
    line("// \"scratch_dir.h\" and <fcntl.h>, <signal.h>, <sys/time.h>, <sys/wait.h>, <unistd.h>,");
    line("// <algorithm>, <cerrno>, <cstdio>, <cstring>, <mutex>, <string>, <thread>, <vector>.");
    line("TEST(PexSequences, Case" + std::string(seed) + ") {");
    ++depth_;
    line("scratch_dir dir;");
    line("dir.dir(\"tmp\");");
    for (std::size_t t = 0; t < c_.threads.size(); ++t)
      line("dir.dir(\"" + thread_dir(static_cast<int>(t)) + "\");");
    line("dir.dir(\"bin\");");
    line("ASSERT_EQ(symlink(KREL_TEST_CHILD, dir.path(\"bin/krel-seq-child\").c_str()), 0);");
    line("dir.file(\"bin/not-executable\", 0644, \"#!/bin/sh\\n\");");
    line("const child_outcome outcome = run_child([&] {");
    ++depth_;
    // Must come first in the body: it changes into the scratch directory, and the names the calls
    // use are relative to that.
    surroundings_code();
    line("std::mutex facts_lock;");
    line("std::string facts;");
    line("// Reads `count` bytes, or to the end when 0, taking up reads a signal interrupted.");
    // With a count of 5000 the printed loop asks for 4096 bytes, then for at most the 904 left, so
    // it never takes more than the model was told. EINTR has to be retried because the
    // surroundings may include a timer or a caught SIGCHLD.
    line("auto read_all = [](std::FILE* stream, std::size_t count) {");
    line("  std::string got;");
    line("  char buffer[4096];");
    line("  while (count == 0 || got.size() < count) {");
    line(
        "    const std::size_t want = count == 0 ? sizeof buffer : std::min(sizeof buffer, count - "
        "got.size());");
    line("    const std::size_t n = std::fread(buffer, 1, want, stream);");
    line("    got.append(buffer, n);");
    line("    if (n > 0) continue;");
    line("    if (!std::ferror(stream) || errno != EINTR) break;");
    line("    std::clearerr(stream);");
    line("  }");
    line("  return got;");
    line("};");
    // Taken after the surroundings have closed their descriptors and before any thread starts, so
    // that a difference at the end comes from the calls.
    line("const std::vector<int> fds_before = open_descriptors();");
    line("const std::string tmp = pick_temp_dir();");
    line("const std::vector<std::string> tmp_before = entries_of(tmp);");
    std::vector<thread_model> models;
    // Printing a thread also runs its model to the end. The models are kept in thread order for
    // the checks that follow.
    for (std::size_t t = 0; t < c_.threads.size(); ++t)
      models.push_back(thread_code(static_cast<int>(t)));
    // A single thread's calls run directly in the child's main thread. Several are all started
    // before the first join, so that they overlap.
    if (c_.threads.size() == 1) {
      line("thread0();");
    } else {
      for (std::size_t t = 0; t < c_.threads.size(); ++t) {
        const std::string n = std::to_string(t);
        line("std::thread running" + n + "(thread" + n + ");");
      }
      for (std::size_t t = 0; t < c_.threads.size(); ++t)
        line("running" + std::to_string(t) + ".join();");
    }
    // Only after the joins: it looks at children, descriptors and files of the whole process,
    // which running threads would still be changing.
    aftermath_code(models);
    // The name is relative, so the file lands in the scratch directory, where the outer part reads
    // it back through dir.path.
    line("write_file(\"facts\", facts);");
    --depth_;
    line("});");
    line("EXPECT_EQ(read_file(dir.path(\"facts\")), \"\");");
    line("EXPECT_EQ(describe_status(outcome.wait_status), \"exit 0\");");
    caller_output_code(models, 1, "outcome.out");
    caller_output_code(models, 2, "outcome.err");
    close_block();
    return out_.str();
  }

 private:
  void open_block() {
    line("{");
    ++depth_;
  }
  void close_block() {
    --depth_;
    line("}");
  }

  void line(const std::string& text) {
    out_ << std::string(static_cast<std::size_t>(depth_) * 2, ' ') << text << "\n";
  }

  // Prints the process-wide settings shared by all threads: directory, environment, signals, timer
  // and closed descriptors.
  void surroundings_code() {
    const surroundings& s = c_.around;
    line("if (chdir(dir.path().c_str()) != 0) _exit(125);");
    line("setenv(\"TMPDIR\", dir.path(\"tmp\").c_str(), 1);");
    line(std::string("setenv(\"PATH\", \"") + search_path + "\", 1);");
    line("// Descriptors of the test process reach no child.");
    line("for (int fd : open_descriptors()) {");
    line("  if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);");
    line("}");
    line("signal(SIGPIPE, SIG_IGN);");
    if (s.sigchld == child_signal::ignored) line("signal(SIGCHLD, SIG_IGN);");
    // One `action` variable serves both signals, so it is declared once when either needs it, and
    // its flags are set anew before each sigaction.
    if (s.sigchld == child_signal::caught || s.timer) {
      line("struct sigaction action;");
      line("std::memset(&action, 0, sizeof action);");
      line("action.sa_handler = [](int) {};");
      line("sigemptyset(&action.sa_mask);");
    }
    if (s.sigchld == child_signal::caught) {
      line(std::string("action.sa_flags = ") + (s.sigchld_restart ? "SA_RESTART" : "0") + ";");
      line("sigaction(SIGCHLD, &action, nullptr);");
    }
    if (s.timer) {
      line(std::string("action.sa_flags = ") + (s.timer_restart ? "SA_RESTART" : "0") + ";");
      line("sigaction(SIGALRM, &action, nullptr);");
      // The first signal comes after 300 microseconds, and then again every 300 until
      // aftermath_code stops the timer.
      line("const itimerval timer = {{0, 300}, {0, 300}};");
      line("setitimer(ITIMER_REAL, &timer, nullptr);");
    }
    // Closed last, after the descriptor loop and the signal setup. Descriptors opened later may
    // then get the numbers 0 to 2, a situation the case is meant to include.
    for (int fd = 0; fd < 3; ++fd) {
      if (s.closed[fd]) line("close(" + std::to_string(fd) + ");");
    }
  }

  void check(const std::string& condition, const std::string& what) {
    line("check(" + condition + ", " + quoted(what) + ");");
  }

  // The names go in arrays the caller writes over once the call returned
  // (they are the caller's for the call only), or stay literals when kept.
  std::string name_of(const call& k, int thread) {
    // Besides returning the argument's text, this may print the array's declaration. Call it
    // inside the call's own block, so that repeated names do not clash, and before building the
    // line that passes it.
    if (k.outname.null()) return "nullptr";
    const std::string text =
        quoted((k.flags & PEX_NAME_IS_SUFFIX) != 0 ? name_suffix(k.outname)
                                                   : name_path(thread, k.outname));
    if (names_kept_) return text;
    line("char outname[] = " + text + ";");
    return "outname";
  }
  std::string errname_of(const call& k, int thread) {
    if (k.errname.null()) return "nullptr";
    const std::string text = quoted(name_path(thread, k.errname));
    if (names_kept_) return text;
    line("char errname[] = " + text + ";");
    return "errname";
  }
  // Printed right after the call: a runner that kept the pointer instead of copying the name would
  // then use a name of '#' characters. The last byte is spared so the array stays a terminated
  // string.
  void scribble(const call& k) {
    if (names_kept_) return;
    if (!k.outname.null()) line("std::memset(outname, '#', sizeof outname - 1);");
    if (!k.errname.null()) line("std::memset(errname, '#', sizeof errname - 1);");
  }

  // The test child's path is known only where the test is built, so its first word is the macro
  // KREL_TEST_CHILD, unquoted. An `env` array is printed just for the two environments that have
  // entries; env_none and env_null need none.
  void argv_code(const call& k) {
    std::string words;
    const std::vector<std::string> argv = stage_argv(k.child);
    for (std::size_t i = 0; i < argv.size(); ++i) {
      words +=
          (i == 0 && k.child.program == program_kind::child ? "KREL_TEST_CHILD" : quoted(argv[i])) +
          ", ";
    }
    line("const char* argv[] = {" + words + "nullptr};");
    if (k.env == env_with_path || k.env == env_without_path) {
      std::string entries;
      for (const std::string& e : environment_of(k.env)) entries += quoted(e) + ", ";
      line("const char* env[] = {" + entries + "nullptr};");
    }
  }

  // Prints one thread as a lambda and returns its model as the calls left it. Complaints gather in
  // the thread's own `found`, so the shared `facts` needs its lock just once, at the end.
  thread_model thread_code(int thread) {
    const std::string n = std::to_string(thread);
    thread_model model(c_.around, thread);
    std::set<int> slots;
    for (const call& k : c_.threads[static_cast<std::size_t>(thread)]) {
      // run_once makes its own runner, so its slot number is not used and needs no variables.
      if (k.kind != op::run_once) slots.insert(k.runner);
    }
    line("auto thread" + n + " = [&] {");
    ++depth_;
    line("std::string found;");
    line("auto check = [&found](bool holds, const char* what) {");
    line("  if (!holds) found += std::string(\"" +
         std::string(c_.threads.size() > 1 ? "thread " + n + ", " : "") + "\") + what + \"\\n\";");
    line("};");
    for (int s : slots) {
      const std::string r = std::to_string(s);
      line("[[maybe_unused]] pex_runner* r" + r + " = nullptr;");
      line("[[maybe_unused]] std::FILE* input_pipe" + r + " = nullptr;   // the caller's");
      line("[[maybe_unused]] std::FILE* input_file" + r +
           " = nullptr;   // the runner's, until a launch");
      line("[[maybe_unused]] std::FILE* output" + r + " = nullptr;");
      line("[[maybe_unused]] std::FILE* error" + r + " = nullptr;");
    }
    int index = 0;
    // The index also counts calls that are skipped, so "call 4" in a message is the fifth call of
    // the case even if fewer were printed.
    for (const call& k : c_.threads[static_cast<std::size_t>(thread)])
      call_code(model, k, thread, "call " + std::to_string(index++));
    // Asked for only after every call was stepped, since what remains to close or release depends
    // on the state they left.
    const std::vector<call> closing = model.closing_calls();
    if (!closing.empty()) line("// The end of the thread.");
    for (const call& k : closing) call_code(model, k, thread, "closing");
    line("std::lock_guard<std::mutex> hold(facts_lock);");
    line("facts += found;");
    --depth_;
    line("};");
    return model;
  }

  // Steps the model exactly once per call, before printing anything. Stepping changes the model,
  // so calls must come in the case's order, and a second step for the same call would throw off
  // all later expectations.
  void call_code(thread_model& model, const call& k, int thread, const std::string& label) {
    const expectation e = model.step(k);
    if (e.skip) return;
    const std::string r = std::to_string(k.runner);
    const std::string what = label + ": " + describe_call(k, thread);
    switch (k.kind) {
      case op::new_runner:
        line("r" + r + " = pex_new(" + create_flag_names(k.flags) + ", \"pex-seq\", " +
             (k.temp_base < 0 ? std::string("nullptr")
                              : quoted(temp_base_text(thread, k.temp_base))) +
             ");");
        return;
      case op::launch: {
        open_block();
        argv_code(k);
        // -7777 is put in beforehand so that a check can tell an output the function left alone
        // from one it wrote.
        line("int err = -7777;");
        const std::string env = k.env == env_null ? "nullptr" : "const_cast<char* const*>(env)";
        const std::string out = name_of(k, thread);
        const std::string err = errname_of(k, thread);
        // env_none uses the function without an environment argument, while env_null uses the
        // other one and passes a null pointer.
        line(std::string("const char* errmsg = ") +
             (k.env == env_none ? "pex_launch(" : "pex_launch_with_env(") + "r" + r + ", " +
             run_flag_names(k.flags) + ", argv[0], const_cast<char* const*>(argv), " +
             (k.env == env_none ? "" : env + ", ") + out + ", " + err + ", &err);");
        scribble(k);
        check(text_condition(e.errmsg, e.err),
              what + " returns " +
                  (e.errmsg ? quoted(*e.errmsg) + ", err " + errno_name(e.err)
                            : std::string("null")));
        // Cleared even when the launch fails, matching the model, which forbids further writes to
        // the input file from the first launch attempt on.
        line("input_file" + r + " = nullptr;");
        close_block();
        return;
      }
      case op::run_once: {
        open_block();
        argv_code(k);
        line("int status = -7777;");
        line("int err = -7777;");
        const std::string out = name_of(k, thread);
        const std::string err = errname_of(k, thread);
        line("const char* errmsg = pex_run_once(" + run_flag_names(k.flags) +
             ", argv[0], const_cast<char* const*>(argv), \"pex-seq\", " + out + ", " + err +
             ", &status, &err);");
        if (e.errmsg) {
          check(text_condition(e.errmsg, e.err) + " && status == -7777",
                what + " returns " + quoted(*e.errmsg) + ", err " + errno_name(e.err) +
                    ", *status untouched");
        } else {
          check("errmsg == nullptr && " + status_condition("status", e.status),
                what + " runs the program");
        }
        close_block();
        return;
      }
      case op::open_input_file:
      case op::open_input_pipe: {
        const std::string var = (k.kind == op::open_input_file ? "input_file" : "input_pipe") + r;
        open_block();
        const std::string name = k.kind == op::open_input_file ? name_of(k, thread) : "";
        line("errno = 4321;");
        line(
            var + " = " +
            (k.kind == op::open_input_file
                 ? "pex_open_input_file(r" + r + ", " + run_flag_names(k.flags) + ", " + name + ");"
                 : "pex_open_input_pipe(r" + r + ", " + std::to_string(k.flags) + ");"));
        // Saved at once, because the lines printed between here and the check could change errno.
        if (!e.non_null) line("const int error_number = errno;");
        if (k.kind == op::open_input_file) scribble(k);
        if (e.non_null) {
          check(var + " != nullptr", what + " gives a stream");
        } else {
          check(var + " == nullptr && error_number == " + errno_name(e.errno_after),
                what + " gives null, errno " + errno_name(e.errno_after));
        }
        close_block();
        return;
      }
      case op::write_input: {
        // Asked after the step, which is fine: writing does not change which stream the caller
        // has. A pipe takes precedence over a file, as in write_input.
        const std::string var =
            (model.writes_input_pipe(k.runner) ? "input_pipe" : "input_file") + r;
        check("std::fwrite(" + quoted(k.data) + ", 1, " + std::to_string(k.data.size()) + ", " +
                  var + ") == " + std::to_string(k.data.size()),
              what);
        if (k.flush) {
          // When the outcome depends on whether the reader still exists, the flush is printed
          // without a check, since either result is right.
          if (e.may_fail) {
            line("std::fflush(" + var + ");  // the reader may be gone");
          } else {
            check("std::fflush(" + var + ") == 0", what);
          }
        }
        return;
      }
      case op::close_input:
        if (e.may_fail) {
          line("std::fclose(input_pipe" + r + ");  // the reader may be gone");
        } else {
          check("std::fclose(input_pipe" + r + ") == 0", what);
        }
        line("input_pipe" + r + " = nullptr;");
        return;
      case op::output_stream:
      case op::error_stream: {
        const bool output = k.kind == op::output_stream;
        open_block();
        line("errno = 4321;");
        line(std::string("std::FILE* stream = ") +
             (output ? "pex_output_stream(r" : "pex_error_stream(r") + r + ", " +
             std::to_string(k.flags) + ");");
        if (e.non_null) {
          check("stream != nullptr", what + " gives a stream");
        } else if (e.errno_after == errno_not_promised) {
          check("stream == nullptr", what + " gives null");
        } else {
          // errno was set to 4321 before the call, so finding 4321 afterwards shows it was left
          // untouched.
          const std::string want =
              e.errno_after == errno_untouched ? "4321" : errno_name(e.errno_after);
          check("stream == nullptr && errno == " + want,
                what + " gives null, errno " +
                    (e.errno_after == errno_untouched ? "untouched" : want));
        }
        // A null result does not overwrite the variable, so a stream obtained earlier can still be
        // read.
        line("if (stream != nullptr) " + std::string(output ? "output" : "error") + r +
             " = stream;");
        close_block();
        return;
      }
      case op::read_output:
      case op::read_error: {
        const std::string var = (k.kind == op::read_output ? "output" : "error") + r;
        open_block();
        line("const std::string got = read_all(" + var + ", " + std::to_string(k.count) + ");");
        // When the content is not known the read is still printed, because it moves the stream on
        // for the reads that follow.
        if (e.content.known)
          check(holds_condition("got", e.content), what + " gives what the stage wrote");
        close_block();
        // No real bytes exist while printing, so the first alternative stands for what was read,
        // and later reads are predicted from it. With alternatives "ab" and "cd", the following
        // expectations assume "ab".
        if (!e.content.alts.empty()) model.after_read(k, e.content.alts[0]);
        return;
      }
      case op::get_status: {
        open_block();
        // Two entries more than asked for, so that the one just past `count` exists and can be
        // checked. A count of 3 makes five entries: 0 to 2 hold results and statuses[3] must still
        // be -7777. With a count of 0, statuses[0] is still there to look at.
        line("std::vector<int> statuses(" + std::to_string(k.count + 2) + ", -7777);");
        line("errno = 4321;");
        line("const int result = pex_get_status(r" + r + ", " + std::to_string(k.count) +
             ", statuses.data());");
        if (e.result == 0) {
          check("result == 0 && errno == " + errno_name(e.errno_after) + " && statuses[0] == -7777",
                what + " fails, errno " + errno_name(e.errno_after) + ", nothing copied");
        } else {
          check("result == 1", what + " returns 1");
          for (int i = 0; i < k.count; ++i) {
            const std::string v = "statuses[" + std::to_string(i) + "]";
            // A count larger than the number of children is allowed: with 2 children and a count
            // of 3, entry 2 must be 0.
            if (i < static_cast<int>(e.statuses.size())) {
              check(status_condition(v, e.statuses[static_cast<std::size_t>(i)]),
                    what + ": child " + std::to_string(i));
            } else {
              check(v + " == 0", what + ": entry " + std::to_string(i) + " (no such child) 0");
            }
          }
          check("statuses[" + std::to_string(k.count) + "] == -7777",
                what + " writes nothing past `count`");
        }
        close_block();
        return;
      }
      case op::get_usage: {
        open_block();
        line("std::vector<pex_child_time> times(" + std::to_string(k.count + 2) + ");");
        line("const int result = pex_get_usage(r" + r + ", " + std::to_string(k.count) +
             ", times.data());");
        check("result == " + std::to_string(e.result),
              what + " returns " + std::to_string(e.result));
        for (std::size_t i = 0; i < e.zero_times.size(); ++i) {
          if (!e.zero_times[i]) continue;
          const std::string t = "times[" + std::to_string(i) + "]";
          check(t + ".user_seconds == 0 && " + t + ".user_microseconds == 0 && " + t +
                    ".system_seconds == 0 && " + t + ".system_microseconds == 0",
                what + ": child " + std::to_string(i) + " has zero times");
        }
        close_block();
        return;
      }
      case op::collect: {
        open_block();
        line("const char* errmsg = nullptr;");
        line("int err = -7777;");
        line("const int result = pex_collect(r" + r + ", " + std::to_string(k.done) +
             ", &errmsg, &err);");
        if (e.result == 1) {
          check("result == 1 && errmsg == nullptr && err == -7777",
                what + " returns 1, errmsg and err untouched");
        } else {
          // A failed collect must come with a message in the expectation, as it is dereferenced
          // here.
          check("result == 0 && " + text_condition(e.errmsg, e.err),
                what + " returns 0, " + quoted(*e.errmsg) + ", err " + errno_name(e.err));
        }
        close_block();
        return;
      }
      // The runner's streams go with it, so their variables are cleared. input_pipe is left out
      // because that stream is the caller's, and close_input ends it.
      case op::release:
        line("pex_release(r" + r + ");");
        line("r" + r + " = nullptr;");
        line("output" + r + " = error" + r + " = input_file" + r + " = nullptr;");
        return;
    }
  }

  void aftermath_code(const std::vector<thread_model>& models) {
    // The timer goes first so that its signals do not disturb the checks below.
    if (c_.around.timer) {
      line("const itimerval stop = {};");
      line("setitimer(ITIMER_REAL, &stop, nullptr);");
    }
    line("// What the process is left with.");
    // With no child at all, waitpid gives -1 and ECHILD. WNOHANG makes it return 0 rather than
    // wait when one is still running, and a positive result is an unreaped child; both count as
    // left behind.
    line("errno = 0;");
    line("const pid_t left = waitpid(-1, nullptr, WNOHANG);");
    line("facts += left == -1 && errno == ECHILD ? \"\" : \"a child is left\\n\";");
    line(
        "facts += open_descriptors() == fds_before ? \"\" : \"the descriptors differ from those "
        "before\\n\";");
    std::vector<expected_file> files;
    for (const thread_model& m : models) {
      for (const expected_file& f : m.files_left()) files.push_back(f);
    }
    // A directory with only known names is compared entry by entry. One with random names can be
    // compared just by number: two named files and one random give a size of 3.
    for (std::size_t t = 0; t < c_.threads.size(); ++t) {
      const std::string dir = thread_dir(static_cast<int>(t));
      std::vector<std::string> names;
      int random = 0;
      for (const expected_file& f : files) {
        if (f.dir != dir) continue;
        if (f.random_name) {
          ++random;
        } else {
          names.push_back(f.name);
        }
      }
      // The vectors are compared in order, so the expected names are put in a fixed one.
      std::sort(names.begin(), names.end());
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + quoted(n);
      if (random == 0) {
        line("facts += entries_of(\"" + dir + "\") == std::vector<std::string>{" + list +
             "} ? \"\" : \"" + dir + " holds other files\\n\";");
      } else {
        line("facts += entries_of(\"" + dir +
             "\").size() == " + std::to_string(names.size() + static_cast<std::size_t>(random)) +
             " ? \"\" : \"" + dir + " holds another number of files\\n\";");
      }
    }
    int in_tmp = 0;
    for (const expected_file& f : files) in_tmp += f.dir == "tmp";
    // Compared with the count before, as the directory may have held files already.
    line("facts += entries_of(tmp).size() == tmp_before.size() + " + std::to_string(in_tmp) +
         " ? \"\" : \"another number of files in the temporary directory\\n\";");
    for (const expected_file& f : files) {
      // Random names cannot be written into the test, and unknown content gives nothing to
      // compare.
      if (f.random_name || !f.content.known) continue;
      const std::string path = f.dir + "/" + f.name;
      open_block();
      line("const std::string bytes = read_file(" + quoted(path) + ");");
      line("facts += " + holds_condition("bytes", f.content) + " ? \"\" : \"" + path +
           " holds other bytes\\n\";");
      close_block();
    }
  }

  // Prints nothing if the descriptor was closed, or if any part has more than one possible
  // content, since the whole could not then be foretold.
  void caller_output_code(const std::vector<thread_model>& models, int fd, const std::string& got) {
    if (c_.around.closed[fd]) return;
    std::string expected;
    for (const thread_model& m : models) {
      for (const bytes_set& part : m.caller_output(fd)) {
        if (!part.single()) return;
        expected += part.alts[0];
      }
    }
    // Children may interleave their output in any order, so single bytes are sorted on both sides:
    // "ba" followed by "c" and "c" followed by "ba" both become "abc". This checks which bytes
    // were written and how many, not their order.
    std::sort(expected.begin(), expected.end());
    open_block();
    line("// What the children wrote on the process's " +
         std::string(fd == 1 ? "output" : "error") + ", in some order: sorted.");
    line("std::string sorted = " + got + ";");
    line("std::sort(sorted.begin(), sorted.end());");
    line("EXPECT_EQ(sorted, std::string(" + quoted(expected) + ", " +
         std::to_string(expected.size()) + "));");
    close_block();
  }

  // A reference, so the case must outlive the printer; print_test's temporary printer meets that.
  const test_case& c_;
  bool names_kept_;
  std::ostringstream out_;
  int depth_ = 0;
};

}  // namespace

// With names_kept the file names are passed as literals, which stay valid; without it they are
// arrays overwritten after each call.
std::string print_test(const test_case& c, const std::string& signature, bool names_kept) {
  return printer(c, names_kept).print(signature);
}

}  // namespace pex_seq
