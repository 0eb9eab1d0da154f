// The system calls of the POSIX operations table, behind one link seam.
//
// Production links posix_sys.cc, which forwards each call to the system; fault
// tests link their own definitions instead. vfork() itself is never wrapped (a
// function that returned into the child would corrupt the parent's stack):
// spawn asks pex_sys::vfork_allowed() first and calls vfork() directly.
#pragma once
