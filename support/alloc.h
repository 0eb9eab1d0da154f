// Checked allocation: every operation here either succeeds or ends the process.
//
// When the system cannot provide memory, the allocators print one report on
// standard error,
//   "\n<name>: out of memory allocating <size> bytes after a total of <total> bytes\n"
// (without "<name>: " while no program name was set), run `exit_hook` when one
// is installed and exit with status 1. <total> is the sum of the sizes of the
// blocks these allocators have handed out in this process (a resized block
// counting its new size), released ones included. No caller ever receives a
// null block. Blocks belong to the caller, who releases them with the system's
// free().
//
// The allocators may be called from any number of threads at once: the total
// is kept with atomic additions, and everything else they touch is the
// system's allocator. The program name and the hook are set up before threads
// start.
#pragma once

#include <stddef.h>

// Name printed at the head of the out-of-memory report; never null ("" at start).
extern const char* alloc_program_name;
// Clean-up run by exit_with_cleanup() before exit(); receives the exit status.
extern void (*exit_hook)(int status);

// A new uninitialised block of `size` bytes (1 byte when size is 0).
void* alloc_or_die(size_t size);
// A new zero-filled block for count elements of size bytes (one byte when either is 0).
void* alloc_zeroed_or_die(size_t count, size_t size);
// `block` resized to `size` bytes (1 when 0), contents kept up to the smaller
// size; a new block when `block` is null.
void* resize_or_die(void* block, size_t size);
// A new copy of `s`.
char* dup_string_or_die(const char* s);

// Prints the out-of-memory report for `size` and ends the process with status 1.
[[noreturn]] void alloc_failed(size_t size);
// Remembers `name` for the report.
void alloc_set_program_name(const char* name);
// The total the report gives: bytes handed out so far by the allocators above.
size_t alloc_bytes_handed_out();
// Runs `exit_hook` when set, then exit(status).
[[noreturn]] void exit_with_cleanup(int status);
