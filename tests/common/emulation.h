// Whether the tests run under a user-mode emulator, such as qemu-user started
// by binfmt_misc for a program of another architecture.
//
// Some behaviour cannot hold there whatever the code under test does: vfork
// is a plain fork (the parent sees none of the child's writes), a started
// program gets its environment in reverse order, an aborted program's
// standard error gets a line of the emulator's, the emulator needs descriptors
// and address space of its own (so descriptor and RLIMIT_AS limits bite it
// first, or not at all), and /proc/self/status shows the emulator's signal
// dispositions. A test of such behaviour skips itself there, saying why:
//
//   SKIP_UNDER_EMULATION(emulated::environment_reversed);
#pragma once

#include <gtest/gtest.h>

#include <string>

// Empty when this process runs natively; under emulation, the fact that
// shows it. Worked out once per process and kept.
//
// How it knows: the kernel's link /proc/self/exe leads to the file the kernel
// started, which under binfmt_misc is the emulator. An emulator answers a
// readlink() of that link with the program it runs (programs find their own
// file that way), but stat() follows the kernel's link itself. So the file
// readlink() names and the file stat() reaches are two different files only
// under emulation. When /proc is missing or the program's file is gone, there
// is nothing to compare and the answer is "natively": no test skips then.
const std::string& running_under_emulation();

// What cannot hold under emulation, for the skip messages.
namespace emulated {
inline constexpr const char* vfork_is_fork =
    "vfork is a plain fork: the parent goes on at once and sees none of the child's writes";
inline constexpr const char* environment_reversed =
    "a started program gets its environment in reverse order";
inline constexpr const char* abort_adds_a_line =
    "an aborted program's standard error gets a line of the emulator's";
inline constexpr const char* descriptors_of_its_own =
    "the emulator needs descriptors of its own: a descriptor limit bites it first";
inline constexpr const char* address_space_of_its_own =
    "the emulator manages the address space itself: an address-space limit (RLIMIT_AS) does not "
    "bound the program as it would natively";
inline constexpr const char* dispositions_of_the_emulator =
    "/proc/self/status shows the emulator's signal dispositions, not the program's";
inline constexpr const char* started_by_its_header =
    "binfmt_misc hands a program of the emulated machine to the emulator by its header alone: "
    "the exec of a truncated one succeeds and the emulator fails to load it";
inline constexpr const char* answers_its_own_exe =
    "the emulator answers a readlink() of /proc/self/exe itself, with /proc mounted or not";
inline constexpr const char* fork_with_threads =
    "a fork from a process of many threads can leave the child waiting forever on a lock of the "
    "emulator's that another thread held";
}  // namespace emulated

// Skips the running test under emulation, with `why` (one of the texts above)
// and the fact that showed the emulation.
#define SKIP_UNDER_EMULATION(why)                                                              \
  do {                                                                                         \
    if (!running_under_emulation().empty())                                                    \
      GTEST_SKIP() << "under emulation " << (why) << " (" << running_under_emulation() << ")"; \
  } while (0)
