#pragma once
// Memory for large short-lived buffers, such as the records of a whole
// space.  Filling fresh memory costs a page fault per 4 KiB page, and on a
// virtual machine each fault is dear; where the system offers transparent
// huge pages, a buffer of at least 2 MiB is placed on 2 MiB boundaries and
// asked to be backed by them, which takes a fault per 2 MiB instead.  A hint
// only: without huge pages the memory is ordinary memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostravane_types::memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for huge pages on the whole 2 MiB pages inside [data, data + size).
inline void prefer_huge_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// An allocator for containers that may grow large: requests below 2 MiB are
// ordinary ones, larger ones are whole huge pages.
template <typename T>
class LargeBufferAllocator {
 public:
  using value_type = T;

  LargeBufferAllocator() = default;
  template <typename U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return std::allocator<T>().allocate(n);
    void* p = ::operator new (rounded(bytes), std::align_val_t{kHugePage});
    prefer_huge_pages(p, rounded(bytes));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return std::allocator<T>().deallocate(p, n);
    ::operator delete (p, rounded(bytes), std::align_val_t{kHugePage});
  }

  template <typename U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
  }
};

}  // namespace ostravane_types::memory
