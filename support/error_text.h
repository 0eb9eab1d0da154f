// Text of a system error number.
#pragma once

// The system's description of `errnum`, or "undocumented error #<errnum>" for a
// number the system has no text for. Never null; the caller never frees it.
// A fallback text lives in one static buffer and is overwritten by the next
// fallback. Async-signal-safe: it allocates nothing and takes no lock, so a
// child made by vfork may call it.
const char* error_text(int errnum);
