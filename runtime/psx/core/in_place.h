#pragma once
#include <cstddef>
#include <new>
#include <utility>

namespace psx {

// Room inside its owner for one object of a type another area defines. The
// owner's header names the type and its room without including the type's
// definition, and reaching the object costs no pointer load, as a member held
// by value does: for what the store path reads on every guest store. The
// owner's constructor and destructor, where the type is complete, make and
// end it; a type that outgrows its room stops the build there.
template <typename T, std::size_t kBytes, std::size_t kAlign = alignof(std::max_align_t)>
class InPlace {
 public:
  template <typename... Args>
  explicit InPlace(Args&&... args) {
    static_assert(sizeof(T) <= kBytes && alignof(T) <= kAlign, "the owner's room for this member is too small");
    ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
  }
  ~InPlace() { get().~T(); }
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;

  // The room holds this one object from construction to destruction. No
  // std::launder: it keeps the address in a register of its own, which the
  // store path pays for in a spill.
  T& get() { return *reinterpret_cast<T*>(bytes_); }

 private:
  alignas(kAlign) std::byte bytes_[kBytes];
};

}  // namespace psx
