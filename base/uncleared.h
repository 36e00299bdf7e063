// An allocator that leaves what it makes uninitialized.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace velm {

// For arrays every item of which is written before it is read: growing one
// does not write the new items first (to memory the writers then meet again).
template <typename T>
struct Uncleared : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uncleared<U>;
  };
  Uncleared() = default;
  template <typename U>
  Uncleared(const Uncleared<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace velm
