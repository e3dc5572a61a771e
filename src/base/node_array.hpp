#pragma once
// Arrays of one number per node for a stage's working data.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/memory.hpp"

namespace morvane {

// A node's numbers, one each, left unset when the array grows: each is
// written before it is read, so the memory is not filled first (std::vector
// fills it on one thread, and a short erosion's first step waited for that
// on every one of its arrays).
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  // A large array in huge pages where the system grants them: its first
  // touch comes from every thread at once, and a fault per small page had
  // them queue for the kernel's memory lock.
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>::allocate(n);
    adviseHugePages(p, n * sizeof(T));
    return p;
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* p, Arguments&&... arguments) {
    ::new (static_cast<void*>(p)) U(std::forward<Arguments>(arguments)...);
  }
};
template <typename T>
using NodeArray = std::vector<T, UnsetAllocator<T>>;

}  // namespace morvane
