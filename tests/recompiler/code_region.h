/*
 * Owns an anonymous private read-write mapping requested with MAP_32BIT, records a failed mmap as
 * a test failure and leaves address null, and unmaps in the destructor only when the mapping
 * succeeded; holds reports whether a pointer lies in the half-open range from address to address
 * plus size.
 */
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace recompiler_test {

// Memory for map slot 17, in whole pages below 4 GiB.
struct CodeRegion {
  explicit CodeRegion(std::size_t bytes) : size(bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    address = memory == MAP_FAILED ? nullptr : memory;
  }
  ~CodeRegion() {
    if (address) munmap(address, size);
  }
  // Copying is deleted so that exactly one object owns the mapping and munmap runs once for it.
  CodeRegion(const CodeRegion&) = delete;
  CodeRegion& operator=(const CodeRegion&) = delete;
  bool holds(const void* p) const {
    auto at = static_cast<const std::uint8_t*>(p);
    // The upper bound is exclusive, so a pointer equal to address plus size is outside.
    return at >= static_cast<std::uint8_t*>(address) && at < static_cast<std::uint8_t*>(address) + size;
  }
  void* address;
  std::size_t size;
};

}  // namespace recompiler_test
