// fuzz_pex_sequences: random sequences of calls on the runner (pex/pex.h),
// each checked against a model of the runner's states, run in worker
// processes whose surroundings are hostile (closed standard descriptors,
// SIGCHLD ignored or caught, a fast timer, several threads). A failing case
// is shrunk and printed as a GoogleTest test.
//
//   fuzz_pex_sequences [--seconds N] [--seed S] [--threads N] [--cases N]
//                      [--case-seed S] [--keep-going] [--expect-findings]
//                      [--shrink-seconds N] [--timeout N] [--print] [--verbose]
//                      [--plant-fault] [--keep-names]
//
// Exit status: 0 when nothing was found, 1 on a finding (with
// --expect-findings the other way round), 2 for a wrong argument.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "describe.h"
#include "emulation.h"
#include "execute.h"
#include "generate.h"
#include "planted_fault.h"
#include "print_test.h"
#include "random.h"
#include "scratch_dir.h"
#include "shrink.h"
#include "worker.h"

namespace {

using namespace pex_seq;

// What the command line asks for. Seeds have a separate flag for being given, because 0 is a seed
// like any other.
struct options {
  double seconds = 10;
  std::uint64_t seed = 0;
  bool seed_given = false;
  int threads = 4;
  // The loop's index starts at 0 and so never equals -1, which leaves only the time as a limit.
  long cases = -1;
  std::uint64_t only_case = 0;
  bool only_case_given = false;
  bool keep_going = false;
  bool expect_findings = false;
  // Granted anew to each finding that is shrunk, on top of `seconds`.
  double shrink_seconds = 120;
  int timeout = 60;
  bool print = false;
  bool verbose = false;
  bool plant_fault = false;
  bool keep_names = false;
};

// Never returns, which is why its callers have no path for going on after a wrong argument.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "fuzz_pex_sequences: %s\n"
               "usage: fuzz_pex_sequences [--seconds N] [--seed S] [--threads N] [--cases N]\n"
               "       [--case-seed S] [--keep-going] [--expect-findings] [--shrink-seconds N]\n"
               "       [--timeout N] [--print] [--verbose] [--plant-fault] [--keep-names]\n",
               why);
  std::exit(2);
}

// Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. The whole text
// must be used up: an empty one or "5s" ends in usage.
std::uint64_t number(const char* text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0') usage("not a number");
  return n;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own `i` on, so that the value isn't read as the next option. It must be
    // called just once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("a value is missing after " + a).c_str());
      return argv[++i];
    };
    if (a == "--seconds") {
      // Whole seconds only: number() stops at the point of "1.5" and refuses it.
      o.seconds = static_cast<double>(number(value()));
    } else if (a == "--seed") {
      o.seed = number(value());
      o.seed_given = true;
    } else if (a == "--threads") {
      o.threads = static_cast<int>(number(value()));
      if (o.threads < 1) usage("--threads wants 1 or more");
    } else if (a == "--cases") {
      o.cases = static_cast<long>(number(value()));
    } else if (a == "--case-seed") {
      o.only_case = number(value());
      o.only_case_given = true;
    } else if (a == "--keep-going") {
      o.keep_going = true;
    } else if (a == "--expect-findings") {
      o.expect_findings = true;
    } else if (a == "--shrink-seconds") {
      o.shrink_seconds = static_cast<double>(number(value()));
    } else if (a == "--timeout") {
      o.timeout = static_cast<int>(number(value()));
    } else if (a == "--print") {
      o.print = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--plant-fault") {
      o.plant_fault = true;
    } else if (a == "--keep-names") {
      o.keep_names = true;
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  return o;
}

// The monotonic clock, so that setting the system's time neither ends a run early nor stretches
// it.
double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Padded to 16 digits with the 0x in front, a form that number() reads back when it is pasted
// after --case-seed.
std::string hex(std::uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(n));
  return text;
}

// Sums over the run. `findings` counts each failing case, also those whose signature was seen
// before.
struct totals {
  long cases = 0;
  long calls = 0;
  long children = 0;
  int findings = 0;
};

// Shrinks and prints a finding.
void report_finding(const test_case& c, const case_result& r, const options& o,
                    const std::string& case_dir) {
  // Printed before shrinking starts, so the finding is on record even if the run is stopped during
  // it.
  std::printf("\nFINDING in case %s (%s, %zu thread(s), %zu calls): %s\n%s\n", hex(c.seed).c_str(),
              describe_surroundings(c.around).c_str(), c.threads.size(), call_count(c),
              r.found.signature.c_str(), r.found.message.c_str());
  // Text left in the buffer could be copied into a forked process and come out twice.
  std::fflush(stdout);
  // Candidates run in the same directory and with the same timeout as the case itself, so a
  // difference in outcome comes from the case or from chance.
  const case_runner run = [&](const test_case& candidate) {
    return run_case(candidate, case_dir, o.timeout);
  };
  // The signature is handed over so that a candidate failing in some other way can be told from
  // this finding.
  const shrink_outcome s = shrink_case(c, r.found.signature, run, o.shrink_seconds);
  if (!s.reproduced) {
    std::printf("it did not come again in %d runs: printed as found\n", s.trials);
  } else {
    std::printf("shrunk in %d runs (%d per candidate) to %zu calls in %zu thread(s), %s\n",
                s.trials, s.repeats, call_count(s.smallest), s.smallest.threads.size(),
                describe_surroundings(s.smallest.around).c_str());
    // The message above belongs to the case as found; this run gets the one for the small case. A
    // finding that depends on timing may stay away this time, and then no message is printed.
    const case_result last = run(s.smallest);
    if (last.failed) std::printf("%s\n", last.found.message.c_str());
  }
  if (o.plant_fault)
    std::printf(
        "(the fault was planted in the fuzzer's own operations table: the test below,\n"
        "which makes its runners with pex_new, does not have it)\n");
  std::printf("%s\nrerun: fuzz_pex_sequences --case-seed %s%s\n\n",
              print_test(s.smallest, r.found.signature, o.keep_names).c_str(), hex(c.seed).c_str(),
              c.threads.size() > 1 ? (" --threads " + std::to_string(o.threads)).c_str() : "");
  std::fflush(stdout);
}

}  // namespace

// Runs cases one after another until the time or the count is used up, or until the first finding
// without --keep-going. The switches for planted operations and kept names are set before the
// loop, because they must be in place before any worker starts.
int main(int argc, char** argv) {
  options o = parse(argc, argv);
  // The product repeats the 32 random bits in both halves (0x12345678 becomes 0x1234567812345678),
  // and the time is then mixed in by the xor. The seed is printed, so a run with a drawn seed can
  // be repeated.
  if (!o.seed_given)
    o.seed = std::random_device()() * 0x100000001ULL ^ static_cast<std::uint64_t>(time(nullptr));
  generate_options g;
  g.max_threads = o.threads;
  g.under_emulation = !running_under_emulation().empty();
  // A fork from a process of many threads can hang under an emulator, and a
  // started program's environment comes in reverse order there.
  if (g.under_emulation) {
    std::printf("under emulation (%s): one thread per worker and no env action\n",
                running_under_emulation().c_str());
  }
  // The fuzzer's check of itself: a runner that misreports a status.
  if (o.plant_fault) make_runners_with(planted_fault_ops());
  if (o.keep_names) keep_names_until_release();
  scratch_dir scratch;
  // One path for all cases, which run one at a time.
  const std::string case_dir = scratch.path("case");

  const double start = now_seconds();
  totals t;
  std::set<std::string> signatures;
  if (o.only_case_given) {
    std::printf("fuzz_pex_sequences: case %s\n", hex(o.only_case).c_str());
  } else {
    std::printf("fuzz_pex_sequences: seed %s, %g s, up to %d threads\n", hex(o.seed).c_str(),
                o.seconds, o.threads);
  }
  std::fflush(stdout);
  for (long index = 0;; ++index) {
    // A given case runs exactly once, whatever --seconds and --cases say. The time is looked at
    // only between cases, so the last case and its shrinking may run past the limit; --cases 0
    // runs none.
    if (o.only_case_given ? index == 1 : (now_seconds() - start >= o.seconds || index == o.cases))
      break;
    const test_case c =
        generate_case(o.only_case_given ? o.only_case : case_seed(o.seed, index), g);
    // Comes before the run, so the test is printed whatever the outcome.
    if (o.print)
      std::printf("%s\n", print_test(without_skipped_calls(c), "", o.keep_names).c_str());
    const double case_start = now_seconds();
    const case_result r = run_case(c, case_dir, o.timeout);
    if (o.verbose) {
      std::printf("case %s: %.3f s, %zu thread(s), %d calls, %d children, %s%s\n",
                  hex(c.seed).c_str(), now_seconds() - case_start, c.threads.size(), r.calls,
                  r.children, describe_surroundings(c.around).c_str(), r.failed ? ", failed" : "");
    }
    // Counted before the check for failure, so that the totals include failing cases.
    ++t.cases;
    t.calls += r.calls;
    t.children += r.children;
    if (!r.failed) continue;
    ++t.findings;
    // With --keep-going, five failures of two kinds count as five findings but are shrunk and
    // printed twice, once for each kind.
    if (!signatures.insert(r.found.signature).second) continue;  // shrunk once already
    report_finding(c, r, o, case_dir);
    if (!o.keep_going) break;
  }
  std::printf(
      "fuzz_pex_sequences: seed %s: %ld cases, %ld calls, %ld children in %.1f s; "
      "%d finding(s)",
      hex(o.seed).c_str(), t.cases, t.calls, t.children, now_seconds() - start, t.findings);
  if (!signatures.empty()) {
    std::printf(", of %zu kind(s):", signatures.size());
    for (const std::string& s : signatures) std::printf("\n  %s", s.c_str());
  }
  std::printf("\n");
  // For runs that must find something, such as one with a planted fault: the exit status is turned
  // round, and finding nothing is the failure.
  if (o.expect_findings) {
    if (t.findings == 0) std::printf("findings were expected (--expect-findings), none came\n");
    return t.findings > 0 ? 0 : 1;
  }
  return t.findings > 0 ? 1 : 0;
}
