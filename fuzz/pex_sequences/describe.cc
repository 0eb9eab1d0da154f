/*
 * Puts the values of a case into words: calls, flags, wait statuses, errno values, byte strings
 * and a worker's surroundings. describe_call draws on most of the rest: the call's name comes from
 * op_name, its flags from the flag-name functions, a stage's command line from stage_argv, and
 * written data goes through excerpt to cpp_literal. Each function builds its text from its
 * arguments and constant tables alone, so they can be called in any order.
 */
#include "describe.h"

#include <errno.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "child_sim.h"
#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

namespace {

// Names the bits in the order of the table, not of their values, and clears each one as it is
// named.
std::string flag_names(int flags, const std::vector<std::pair<int, const char*>>& names) {
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += " | ";
    text += name;
    flags &= ~bit;
  }
  // Bits that no entry named stay visible as one decimal number: a listed flag with an unlisted
  // bit worth 4096 gives "NAME | 4096".
  if (flags != 0) text += (text.empty() ? "" : " | ") + std::to_string(flags);
  return text.empty() ? "0" : text;
}

// The null test comes first, so that a token of -1 never becomes a suffix or a path.
std::string name_words(const name_ref& n, bool suffix, int thread) {
  if (n.null()) return "null";
  return suffix ? name_suffix(n) : name_path(thread, n);
}

}  // namespace

const char* op_name(op kind) {
  // Indexed by the value of the enumerator, so the entries must keep the order of `op`:
  // read_output is 7 and finds "output read". A new op needs its name at the same position, or
  // later names shift or the index runs past the end.
  static const char* const names[] = {
      "pex_new",          "pex_launch",  "pex_open_input_file", "pex_open_input_pipe",
      "input write",      "input close", "pex_output_stream",   "output read",
      "pex_error_stream", "error read",  "pex_get_status",      "pex_get_usage",
      "pex_collect",      "pex_release", "pex_run_once"};
  return names[static_cast<int>(kind)];
}

std::string run_flag_names(int flags) {
  return flag_names(flags, {{PEX_FINAL, "PEX_FINAL"},
                            {PEX_PATH_SEARCH, "PEX_PATH_SEARCH"},
                            {PEX_NAME_IS_SUFFIX, "PEX_NAME_IS_SUFFIX"},
                            {PEX_MERGE_STDERR, "PEX_MERGE_STDERR"},
                            {PEX_BINARY_IN, "PEX_BINARY_IN"},
                            {PEX_BINARY_OUT, "PEX_BINARY_OUT"},
                            {PEX_STDERR_TO_PIPE, "PEX_STDERR_TO_PIPE"},
                            {PEX_BINARY_ERR, "PEX_BINARY_ERR"},
                            {PEX_APPEND_OUT, "PEX_APPEND_OUT"},
                            {PEX_APPEND_ERR, "PEX_APPEND_ERR"},
                            {PEX_NO_SIGNAL_HANDLERS, "PEX_NO_SIGNAL_HANDLERS"}});
}

std::string create_flag_names(int flags) {
  return flag_names(flags, {{PEX_KEEP_TIMES, "PEX_KEEP_TIMES"},
                            {PEX_PIPES, "PEX_PIPES"},
                            {PEX_KEEP_TEMPS, "PEX_KEEP_TEMPS"}});
}

std::string errno_name(int e) {
  if (e == 0) return "0";
#if defined(__GLIBC__)
  // A GNU extension that returns null for a number it does not know; the decimal number then
  // stands in, as it does with other C libraries.
  if (const char* name = strerrorname_np(e)) return name;
#endif
  return std::to_string(e);
}

// Decodes a status as waitpid gives it: 768 is 3 << 8 and reads "exit 3", a plain 9 reads "signal
// 9". Anything else is shown raw.
std::string status_words(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string cpp_literal(const std::string& bytes) {
  std::string text = "\"";
  for (const char ch : bytes) {
    // Where char is signed, a byte from 0x80 up is negative; printed with %o it would come out as
    // a long sign-extended number instead of three digits.
    const unsigned char u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      default:
        if (u < 0x20 || u >= 0x7f) {
          char octal[8];
          // Always three digits, since an octal escape ends after the third: byte 1 followed by
          // the character 7 becomes \0017 and still reads as two characters.
          std::snprintf(octal, sizeof octal, "\\%03o", u);
          text += octal;
        } else {
          text += ch;
        }
    }
  }
  return text + "\"";
}

// The command line with element 0 included. Only the two test child programs go on to the words of
// their actions and ending; the others return at once, whatever the script holds.
std::vector<std::string> stage_argv(const script& s) {
  std::vector<std::string> argv;
  switch (s.program) {
    case program_kind::child:
      argv.push_back(KREL_TEST_CHILD);
      break;
    case program_kind::child_by_name:
      argv.push_back(child_name);
      break;
    case program_kind::missing:
      return {missing_program};
    case program_kind::not_executable:
      return {unusable_program};
    case program_kind::bin_true:
      return {"true"};
    case program_kind::bin_false:
      return {"false"};
    case program_kind::bin_cat:
      return {"/bin/cat"};
  }
  const std::vector<std::string> words = child_words(s);
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The limit counts bytes before escaping, so 40 newlines are shown whole, as 80 characters between
// the quotes.
std::string excerpt(const std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return cpp_literal(bytes);
  return cpp_literal(bytes.substr(0, limit)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

std::string describe_call(const call& c, int thread) {
  const std::string r = std::string("r").append(std::to_string(c.runner));
  const std::string head = std::string(op_name(c.kind)) + "(";
  switch (c.kind) {
    case op::new_runner:
      return head + create_flag_names(c.flags) + ", " +
             (c.temp_base < 0 ? std::string("null") : temp_base_text(thread, c.temp_base)) +
             ") as " + r;
    case op::launch:
    case op::run_once: {
      // The test child's absolute path is shortened to "child", and the loop then skips element 0;
      // for other programs it starts at 0. A child that says hi gives "child say hi", bin_true
      // gives "true".
      std::string words = c.child.program == program_kind::child ? "child" : "";
      const std::vector<std::string> argv = stage_argv(c.child);
      for (std::size_t i = words.empty() ? 0 : 1; i < argv.size(); ++i)
        words += (words.empty() ? "" : " ") + argv[i];
      const bool suffix = (c.flags & PEX_NAME_IS_SUFFIX) != 0;
      // PEX_NAME_IS_SUFFIX applies to the output name alone, so the error name is always written
      // as a path. pex_run_once is shown without a runner.
      std::string text = head + (c.kind == op::launch ? r + ", " : "") + run_flag_names(c.flags) +
                         ", [" + words + "], out=" + name_words(c.outname, suffix, thread) +
                         ", err=" + name_words(c.errname, false, thread);
      // A launch is called pex_launch even when it passes an environment; this number is what
      // tells the two apart.
      if (c.env != env_none) text += ", env=" + std::to_string(c.env);
      return text + ")";
    }
    case op::open_input_file:
      return head + r + ", " + run_flag_names(c.flags) + ", " +
             name_words(c.outname, (c.flags & PEX_NAME_IS_SUFFIX) != 0, thread) + ")";
    case op::write_input:
      return std::string(op_name(c.kind)) + " of " + r + ": " + excerpt(c.data, 40) +
             (c.flush ? " and fflush" : "");
    case op::close_input:
      return std::string(op_name(c.kind)) + " of " + r;
    case op::read_output:
    case op::read_error:
      return std::string(op_name(c.kind)) + " of " + r + ": " +
             (c.count > 0 ? std::to_string(c.count) + " bytes" : std::string("to the end"));
    case op::get_status:
    case op::get_usage:
      return head + r + ", " + std::to_string(c.count) + ")";
    case op::collect:
      return head + r + ", " + std::to_string(c.done) + ")";
    case op::open_input_pipe:
    case op::output_stream:
    case op::error_stream:
      return head + r + ", " + std::to_string(c.flags) + ")";
    case op::release:
      return head + r + ")";
  }
  // Every op has returned inside the switch; this only gives the function a value after it.
  return head + ")";
}

// Lists only what departs from the default, so sigchld_restart counts only with a caught SIGCHLD.
// Descriptor 0 closed and a restarting timer give "0 closed, a 300 us timer caught (SA_RESTART)".
std::string describe_surroundings(const surroundings& s) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  for (int fd = 0; fd < 3; ++fd) {
    if (s.closed[fd]) add(std::to_string(fd) + " closed");
  }
  if (s.sigchld == child_signal::ignored) add("SIGCHLD ignored");
  if (s.sigchld == child_signal::caught)
    add(std::string("SIGCHLD caught") + (s.sigchld_restart ? " (SA_RESTART)" : ""));
  if (s.timer) add(std::string("a 300 us timer caught") + (s.timer_restart ? " (SA_RESTART)" : ""));
  return text.empty() ? "plain" : text;
}

}  // namespace pex_seq
