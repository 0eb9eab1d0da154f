// The answers of host.h that need nothing of the host but its headers:
// host_portable.cc gives them as they are, and a host's own source falls back
// on them where its C library has nothing better.
#pragma once

// SIGRTMAX where the host has real-time signals, else the highest number below
// NSIG.
int fallback_last_signal();

// A constant text for the errors POSIX and the common systems name, or null.
// Async-signal-safe.
const char* fallback_error_description(int errnum);
