// Arms the memory census, copies with memcpy from one site on two threads
// and with memmove from another, and says where those sites are. Built
// twice: with the copies wrapped and without.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/psx/debug/memory_census.h"

namespace {

[[gnu::noinline]] int copyRepeatedly(int copies, std::size_t bytes) {
  std::vector<char> from(bytes, 'a');
  std::vector<char> to(bytes, 'b');
  for (int i = 0; i < copies; ++i) {
    from[i % bytes] = static_cast<char>('a' + i % 26);
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" ::: "memory");
  }
  return to == from ? 0 : 1;
}

[[gnu::noinline]] int moveRepeatedly(int copies, std::size_t bytes) {
  std::vector<char> buffer(bytes + 1, 'm');
  buffer[0] = 'x';
  for (int i = 0; i < copies; ++i) {
    std::memmove(buffer.data() + 1, buffer.data(), bytes);
    asm volatile("" ::: "memory");
  }
  return buffer[bytes] == 'x' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  psx::debug::armMemoryCensus();
  const int copies = std::atoi(argv[1]);
  const auto bytes = static_cast<std::size_t>(std::atoi(argv[2]));
  int failed = 0;
  std::thread other([&] { failed += copyRepeatedly(copies, bytes); });
  const int mine = copyRepeatedly(copies, bytes);
  other.join();
  failed += mine + moveRepeatedly(copies, bytes);
  std::printf("wrapped %d memcpy %p memmove %p\n", psx::debug::copiesReachCensus() ? 1 : 0,
              reinterpret_cast<void*>(&copyRepeatedly), reinterpret_cast<void*>(&moveRepeatedly));
  return failed;
}
