// How error_text() tells a number the C library has no text for, on a C
// library whose strerror() answers every number with some text.
#pragma once

// `describe`'s text for `errnum`, or null when it has none for it: when it
// answers null, or gives the very text it gives a number that no system uses
// (INT_MIN), once the number itself is taken off the end of both, as C
// libraries that name the unknown number put it there ("Unknown error 4242",
// "Unknown error: 4242"), while others answer all such numbers alike ("No error
// information"). Async-signal-safe when `describe` is. Null for INT_MIN.
const char* known_error_text(const char* (*describe)(int), int errnum);
