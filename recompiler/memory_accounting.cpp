/*
 * Keeps a per-kind byte count of the recompiler's own memory in the global mrec_bytes array. The
 * malloc and calloc wrappers add the requested size only when the allocation succeeds. mrec_free
 * subtracts whatever size it is given, so each caller must pass back the same kind and size it
 * allocated with. Totals, the code-to-guest-code ratio and the periodic log line all read that
 * same array.
 */
#include "recompiler/memory_accounting.h"

#include <cstdlib>

#include "quorin/log.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"

std::uint32_t mrec_bytes[4];

void* mrec_malloc(mrec_state*, int kind, std::size_t size) {
  void* memory = std::malloc(size);
  // The size is narrowed to 32 bits before it is counted.
  if (memory) mrec_register(kind, static_cast<std::uint32_t>(size));
  return memory;
}

void* mrec_calloc(mrec_state*, int kind, std::size_t size) {
  void* memory = std::calloc(1, size);
  if (memory) mrec_register(kind, static_cast<std::uint32_t>(size));
  return memory;
}

void mrec_free(mrec_state*, int kind, std::size_t size, void* memory) {
  // The count drops by the size given whatever the pointer is.
  mrec_unregister(kind, static_cast<std::uint32_t>(size));
  std::free(memory);
}

void mrec_register(int kind, std::uint32_t size) { mrec_bytes[kind] += size; }

void mrec_unregister(int kind, std::uint32_t size) { mrec_bytes[kind] -= size; }

std::uint32_t mrec_get_mem_usage(int kind) { return mrec_bytes[kind]; }

std::uint32_t mrec_get_total_mem_usage() {
  return mrec_bytes[kMrecMemCode] + mrec_bytes[kMrecMemGuestCode] + mrec_bytes[kMrecMemIr] +
         mrec_bytes[kMrecMemStructures];
}

float mrec_get_average_ipi() {
  // With no guest code counted, the ratio is reported as 0 rather than dividing by zero.
  if (mrec_bytes[kMrecMemGuestCode] == 0) return 0.0f;
  return static_cast<float>(mrec_bytes[kMrecMemCode]) / static_cast<float>(mrec_bytes[kMrecMemGuestCode]);
}

void mrec_print_info(mrec_state* state) {
  // Only the top four bits of the cycle count are kept, so for example every count from 0x10000000
  // to 0x1FFFFFFF shares the epoch 0x10000000 and prints at most once.
  const std::uint32_t epoch = state->current_cycle & 0xF0000000u;
  if (epoch == state->last_usage_report) return;
  quorin::info("mrec", "Recompiler memory: IR {} KiB, code {} KiB, guest {} KiB, total {} KiB, mean IPI {:f}",
               mrec_bytes[kMrecMemIr] / 1024, mrec_bytes[kMrecMemCode] / 1024, mrec_bytes[kMrecMemGuestCode] / 1024,
               mrec_get_total_mem_usage() / 1024, static_cast<double>(mrec_get_average_ipi()));
  state->last_usage_report = epoch;
}
