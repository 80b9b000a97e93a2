#pragma once
#include <cstddef>

// Copies at most capacity - 1 bytes of source and always terminates the copy
// when capacity is above 0; answers the full length of source, so a result of
// capacity or more means the copy was cut.
std::size_t copy_bounded_text(char* destination, const char* source, std::size_t capacity);
