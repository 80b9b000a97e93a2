/*
 * Lays a TLSF pool over one caller-given region and flips the whole region between read-write and
 * read-execute around code placement; open and seal act on the region stored by the last
 * successful create.
 */
#include "recompiler/code_buffer.h"

#include <unistd.h>

#include <cstdint>

#include "recompiler/codegen/jit.h"

tlsf_t mrec_code_tlsf = nullptr;

namespace {

void* g_region = nullptr;
std::size_t g_region_size = 0;

}  // namespace

bool mrec_code_buffer_create(void* region, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // mprotect works on whole pages, so the region must start and end on page boundaries.
  if (reinterpret_cast<std::uintptr_t>(region) % page != 0 || size % page != 0) return false;
  if (!codegen::protect_writable(region, size)) return false;
  tlsf_t pool = tlsf_create_with_pool(region, size);
  if (!pool || !codegen::protect_executable(region, size)) return false;
  mrec_code_tlsf = pool;
  g_region = region;
  g_region_size = size;
  return true;
}

void mrec_code_buffer_destroy() {
  tlsf_destroy(mrec_code_tlsf);
  mrec_code_tlsf = nullptr;
  g_region = nullptr;
  g_region_size = 0;
}

void mrec_code_buffer_open() { codegen::protect_writable(g_region, g_region_size); }

void mrec_code_buffer_seal() { codegen::protect_executable(g_region, g_region_size); }
