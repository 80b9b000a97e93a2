/*
 * Bounds the copy by capacity but answers the length of source whatever the capacity.
 */
#include "devices/state/bounded_text.h"

#include <cstring>

std::size_t copy_bounded_text(char* destination, const char* source, std::size_t capacity) {
  const std::size_t length = std::strlen(source);
  if (capacity > 0) {
    // Capacity 4 with a five-byte source copies 3 bytes and returns 5.
    const std::size_t copied = length < capacity ? length : capacity - 1;
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
  }
  return length;
}
