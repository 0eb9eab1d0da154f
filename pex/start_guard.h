// Keeps a runner's half-made descriptors out of its children on a host that
// cannot make a pipe close-on-exec in one call (internal).
//
// Where pipe2() is missing, a pipe is made by pipe() and then marked
// close-on-exec: a child started between the two steps, by another thread,
// would inherit both ends. So making such a descriptor and starting a child
// exclude each other: any number of threads may start children at once, and
// any number may make descriptors at once, but never both together. fork()
// counts as a start too (whoever calls it), and its child starts with the
// guard free. Where the host makes every descriptor close-on-exec in one
// call, all four are empty.
//
// None of these may be called in a vfork child, and a thread never nests
// them: it makes or starts, one at a time.
#pragma once

// Around making a descriptor that is not close-on-exec from the first moment.
void pex_guard_make_begin();
void pex_guard_make_end();

// Around starting a child: from before the vfork until the parent resumes.
void pex_guard_start_begin();
void pex_guard_start_end();
