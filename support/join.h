// Building one string out of several pieces.
//
// Every operation takes a list of pieces that ends at its first null pointer:
//   char* path = join_strings(dir, "/", name, nullptr);
// The list must be closed by a literal nullptr (checked at compile time); a
// null piece inside the list ends it there, and pieces after it are neither
// measured nor copied. A list may be empty: join_strings(nullptr) gives "".
#pragma once

#include <stddef.h>

// Target of join_into_shared(); owned by whoever sets it. Null at start.
extern char* shared_join_buffer;

// Array forms behind the variadic front ends below: `pieces` ends at its first
// null pointer.
char* join_strings_array(const char* const* pieces);
size_t joined_length_array(const char* const* pieces);
char* join_into_array(char* buffer, const char* const* pieces);
char* join_and_free_array(char* old, const char* const* pieces);

namespace join_detail {
// Written with core-language means only: the programs that use this header are
// built without a C++ standard library.
void take_piece(const char*);
template <typename T>
concept piece = requires(T p) {
  take_piece(p);
};

template <typename T>
inline constexpr bool is_null_literal = false;
template <>
inline constexpr bool is_null_literal<decltype(nullptr)> = true;

template <typename First, typename... Rest>
constexpr bool last_is_null() {
  if constexpr (sizeof...(Rest) == 0) {
    return is_null_literal<First>;
  } else {
    return last_is_null<Rest...>();
  }
}

template <typename... P>
constexpr bool is_piece_list() {
  if constexpr (sizeof...(P) == 0) {
    return false;
  } else {
    return (piece<P> && ...) && last_is_null<P...>();
  }
}
}  // namespace join_detail

// A new string: the concatenation of the pieces, allocated once with
// alloc_or_die(). The caller frees it.
template <typename... P>
char* join_strings(P... pieces) {
  static_assert(join_detail::is_piece_list<P...>(), "pieces are strings closed by nullptr");
  const char* list[] = {static_cast<const char*>(pieces)...};
  return join_strings_array(list);
}

// The sum of the pieces' lengths, terminator not counted; 0 for an empty list.
template <typename... P>
size_t joined_length(P... pieces) {
  static_assert(join_detail::is_piece_list<P...>(), "pieces are strings closed by nullptr");
  const char* list[] = {static_cast<const char*>(pieces)...};
  return joined_length_array(list);
}

// Copies the pieces into `buffer` from its start and closes it with a NUL;
// returns `buffer`. The caller provides at least joined_length() + 1 bytes.
template <typename... P>
char* join_into(char* buffer, P... pieces) {
  static_assert(join_detail::is_piece_list<P...>(), "pieces are strings closed by nullptr");
  const char* list[] = {static_cast<const char*>(pieces)...};
  return join_into_array(buffer, list);
}

// join_into() the buffer that shared_join_buffer points to when the call begins.
template <typename... P>
char* join_into_shared(P... pieces) {
  static_assert(join_detail::is_piece_list<P...>(), "pieces are strings closed by nullptr");
  const char* list[] = {static_cast<const char*>(pieces)...};
  return join_into_array(shared_join_buffer, list);
}

// A new string made as by join_strings(); then frees `old` when it is not null.
// `old` may itself be one of the pieces: it is released only after the copy.
template <typename... P>
char* join_and_free(char* old, P... pieces) {
  static_assert(join_detail::is_piece_list<P...>(), "pieces are strings closed by nullptr");
  const char* list[] = {static_cast<const char*>(pieces)...};
  return join_and_free_array(old, list);
}
