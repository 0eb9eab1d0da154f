// The wrapper programs' allocator: a bump allocator that never reuses memory.
//
// A wrapper lives for a few milliseconds, allocates a few kilobytes that it
// keeps until exit (nothing is ever released on purpose) and then execs or
// exits; glibc's general-purpose allocator spends more instructions setting
// itself up and bookkeeping than the whole lookup costs. Linked into the
// statically linked programs only: sanitizer builds keep their own allocator,
// and the library never depends on this.
//
// Blocks come from a static arena (bss: no page is touched before it is used),
// then from anonymous mappings of at least 1 MiB. Every block carries its size
// in front so that realloc can copy it. free() does nothing. Memory handed out
// has never been used, so it is already zero-filled. Not thread-safe: the
// wrappers have one thread, and their vfork child allocates nothing.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;  // keeps blocks 16-aligned
constexpr size_t kChunk = size_t{1} << 20;

alignas(kAlign) char arena[64 * 1024];
char* next = arena;
char* limit = arena + sizeof arena;

size_t& size_of(void* block) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader);
}

// A block of `n` bytes whose start is a multiple of `align` (a power of two, at
// least kAlign); null with ENOMEM when no memory can be had.
void* take(size_t n, size_t align) {
  if (n > SIZE_MAX / 2 || align > SIZE_MAX / 4) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t body = (n + kAlign - 1) & ~(kAlign - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    uintptr_t start =
        (reinterpret_cast<uintptr_t>(next) + kHeader + align - 1) & ~(uintptr_t{align} - 1);
    if (start <= reinterpret_cast<uintptr_t>(limit) &&
        body <= reinterpret_cast<uintptr_t>(limit) - start) {
      next = reinterpret_cast<char*>(start + body);
      void* block = reinterpret_cast<void*>(start);
      size_of(block) = n;
      return block;
    }
    size_t want = body + kHeader + align;
    if (want < kChunk) want = kChunk;
    void* chunk = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) {
      errno = ENOMEM;
      return nullptr;
    }
    next = static_cast<char*>(chunk);
    limit = next + want;
  }
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t n) { return take(n, kAlign); }

void free(void*) {}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return take(count * size, kAlign);  // never-used memory is zero already
}

void* realloc(void* old, size_t n) {
  void* block = take(n, kAlign);
  if (block != nullptr && old != nullptr) {
    size_t keep = size_of(old) < n ? size_of(old) : n;
    memcpy(block, old, keep);
  }
  return block;
}

void* memalign(size_t align, size_t n) {
  if (align < kAlign) align = kAlign;
  if ((align & (align - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return take(n, align);
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* block = memalign(align, n);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(size_t n) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }

void* pvalloc(size_t n) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return memalign(page, (n + page - 1) & ~(page - 1));
}

size_t malloc_usable_size(void* block) { return block != nullptr ? size_of(block) : 0; }

}  // extern "C"
