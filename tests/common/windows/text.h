// Text at the boundary with Windows: the tests hold paths, arguments and
// environment entries as UTF-8, and the system calls take UTF-16 ("wide").
#pragma once

#include <string>
#include <vector>

// UTF-8 to UTF-16 and back; a byte sequence that is not UTF-8 (or a lone
// surrogate) becomes U+FFFD, which a test then sees as a difference.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The system's message for an error number of GetLastError(), with the number:
// "2 (The system cannot find the file specified.)".
std::string system_error_text(unsigned long code);

// Each byte as two lower-case hexadecimal digits ("6b72" for "kr"): how the
// test child reports text that must be compared byte for byte.
std::string to_hex(const std::string& bytes);
// Back from such digits; a pair that is not two digits ends the result.
std::string from_hex(const std::string& hex);

// The lines of `text`, each without its "\n"; a last line needs none.
std::vector<std::string> lines_of(const std::string& text);
