/* This process's blocked and ignored signals, written as the lines "SigBlk:\t"
 * and "SigIgn:\t" of Linux's /proc/self/status write them: 16 hexadecimal
 * digits, signal n being bit n - 1. The answer is asked of sigprocmask() and
 * sigaction(), so that it needs no /proc (FreeBSD has none) and no free
 * descriptor; signals above 64 (FreeBSD has real-time signals up to 128) are
 * left out. Shared by the tests' child program (C) and the tests (C++). */
#ifndef KREL_TESTS_COMMON_SIGNAL_STATE_H
#define KREL_TESTS_COMMON_SIGNAL_STATE_H

#include <signal.h>
#include <stdio.h>

enum { signal_state_size = 64 };

/* The two lines, into `text` (at least signal_state_size bytes). */
static inline void signal_state_lines(char* text) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  unsigned long long blocked_bits = 0, ignored_bits = 0;
  for (int n = 1; n <= 64; ++n) {
    const unsigned long long bit = 1ULL << (n - 1);
    /* Numbers this system has no signal for answer -1 and fail. */
    if (sigismember(&blocked, n) == 1) blocked_bits |= bit;
    struct sigaction action;
    if (sigaction(n, NULL, &action) == 0 && action.sa_handler == SIG_IGN) ignored_bits |= bit;
  }
  snprintf(text, signal_state_size, "SigBlk:\t%016llx\nSigIgn:\t%016llx\n", blocked_bits,
           ignored_bits);
}

#endif
