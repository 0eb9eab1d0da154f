// The names a case uses, relative to the case's directory, which is the
// worker's working directory (and a printed test's): the same text in the
// model's expectations, in the worker's calls and in a printed test.
#pragma once

#include <string>

#include "case.h"

namespace pex_seq {

// A thread's own directory: "t<thread>".
inline std::string thread_dir(int thread) {
  return std::string("t").append(std::to_string(thread));
}

// Where the test child is found by name, and the unusable programs lie.
inline constexpr const char* bin_dir = "bin";
inline constexpr const char* child_name = "krel-seq-child";
inline constexpr const char* missing_program = "bin/missing";
inline constexpr const char* unusable_program = "bin/not-executable";

// PATH of the worker and of env_with_path: finds the test child by name.
inline constexpr const char* search_path = "bin:/usr/bin:/bin";

// The file of name token `n`: "t0/n3", or "t0/missing/n3".
inline std::string name_path(int thread, const name_ref& n) {
  return thread_dir(thread) + (n.missing_dir ? "/missing/n" : "/n") + std::to_string(n.token);
}

// The same token as a suffix after the temporary-file base: ".n3".
inline std::string name_suffix(const name_ref& n) { return ".n" + std::to_string(n.token); }

// The text of temporary-file base k (see case.h).
inline std::string temp_base_text(int thread, int k) {
  const std::string stem = "tb" + std::to_string(k) + "-";
  if (temp_base_is_missing(k)) return thread_dir(thread) + "/missing/" + stem;
  if (temp_base_is_pattern(k)) return thread_dir(thread) + "/" + stem + "XXXXXX";
  return thread_dir(thread) + "/" + stem;
}

// The part before the six random characters of a file made on base k.
inline std::string temp_base_stem(int k) { return "tb" + std::to_string(k) + "-"; }

}  // namespace pex_seq
