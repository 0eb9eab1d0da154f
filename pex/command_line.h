// A Windows command line that gives back exactly a given argument vector: a
// program started with it splits it (CommandLineToArgvW, the C runtime's
// start-up) into the very arguments, whatever spaces, tabs, quotes and
// backslashes they hold, and an empty argument stays one. Plain code on
// UTF-8 texts, so every host's tests run it.
#pragma once

#include <stddef.h>

// The command line for `argv` (ended by a null pointer; element 0 is the
// program's name), in a new string from alloc_or_die. Element 0 is split by a
// simpler rule, without escapes: it is quoted when it holds a space or a tab
// and taken as it is otherwise, so it cannot hold a '"'. False in *valid when
// it does (the line is made all the same).
char* windows_command_line(char* const* argv, bool* valid);
