// The wrapper's own lines of the KREL_TRACE story, beside those the lookups
// print: where the program thinks it lies, what went into the lists and what
// was chosen.
#pragma once

// printf() to standard error, only while the directory lists' trace is on.
void driver_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
