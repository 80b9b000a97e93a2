/*
 * Builds and tears down a recompiler machine and holds the setters for its cycle and exit control.
 * Each machine is one zeroed allocation holding the state, then its lookup table, then its
 * admission records. The code buffer is shared across the process and counted by mrec_jit_claims:
 * the first claim creates it and the last release destroys it. Exit flags, current cycle and
 * target cycle work together: raising a flag pulls the target down to the current cycle, and later
 * target changes are refused until the flags clear.
 */
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quorin/log.h"
#include "recompiler/block_cache.h"
#include "recompiler/block_compiler.h"
#include "recompiler/code_buffer.h"
#include "recompiler/execution.h"
#include "recompiler/memory_access.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"

// Live machines counted against the shared code buffer; every successful or failed mrec_init
// balances its increment with releaseClaim.
int mrec_jit_claims = 0;

namespace {

// Four bytes per slot for a narrow table, eight otherwise.
std::size_t lutBytes(bool narrow) { return std::size_t{kMrecLutSlots} * (narrow ? 4 : 8); }

std::size_t machineBytes(bool narrow) {
  // The state is rounded up to a multiple of 8 so the table after it is aligned, e.g. a 1001-byte
  // state puts the table at offset 1008; the admission records follow the table.
  return (sizeof(mrec_state) + 7) / 8 * 8 + lutBytes(narrow) + std::size_t{kMrecLutSlots} * sizeof(mrec_admission);
}

void releaseClaim() {
  // The buffer is destroyed only when the last claim goes and an allocator exists.
  if (--mrec_jit_claims == 0 && mrec_code_tlsf) mrec_code_buffer_destroy();
}

// Frees only the parts that were built, so it also serves a half-built machine; the size is
// recomputed from narrow_lut, which is set before any failure path runs.
void freeMachine(mrec_state* state) {
  if (state->block_cache) mrec_free_block_cache(state->block_cache);
  if (state->dispatcher) mrec_free_block(state, state->dispatcher);
  if (state->rw_wrapper_block) mrec_free_block(state, state->rw_wrapper_block);
  if (state->cstate) mrec_free_cstate(state->cstate);
  mrec_free(state, kMrecMemStructures, machineBytes(state->narrow_lut), state);
}

std::intptr_t slotOffset(const mrec_mem_map& slot) {
  // Host address minus guest pc; zero means guest addresses in the slot are host addresses.
  return reinterpret_cast<std::intptr_t>(slot.address) - static_cast<std::intptr_t>(slot.pc);
}

}  // namespace

void mrec_error(const char* format, ...) {
  // The colour codes are written only when stderr is a terminal.
  const bool terminal = isatty(fileno(stderr));
  std::va_list args;
  va_start(args, format);
  if (terminal) std::fputs("\x1b[01;31m", stderr);
  std::vfprintf(stderr, format, args);
  if (terminal) std::fputs("\x1b[0m", stderr);
  va_end(args);
}

void mrec_raise_exit(mrec_state* state, std::uint32_t flags) { mrec_set_exit_flags(state, flags); }

mrec_state* mrec_init(const char*, const mrec_mem_map* map, std::size_t map_count, const mrec_ops* ops) {
  if (!ops || !ops->cop2_operation || !ops->enable_ram) {
    mrec_error("ERROR: mrec_ops lacks a required callback\n");
    return nullptr;
  }
  // Every slot up to the last RAM mirror is read below, so fewer is refused.
  if (!map || map_count <= kMrecMapRamMirrorLast) {
    mrec_error("ERROR: the memory map needs slots 0 to %d\n", kMrecMapRamMirrorLast);
    return nullptr;
  }
  bool narrow = false;
  if (map_count > kMrecMapCodeBuffer && map[kMrecMapCodeBuffer].address) {
    const mrec_mem_map& buffer = map[kMrecMapCodeBuffer];
    // Only the first claimant creates the buffer and decides the table width; later machines reuse
    // it and keep 8-byte slots.
    if (mrec_jit_claims == 0) {
      if (!mrec_code_buffer_create(buffer.address, buffer.length)) {
        mrec_error("ERROR: Unable to initialize code buffer\n");
        return nullptr;
      }
      // Narrow when the buffer's last byte fits 32 bits, e.g. base 0x10000000 with length
      // 0x1000000 ends at 0x10FFFFFF.
      narrow = reinterpret_cast<std::uintptr_t>(buffer.address) + buffer.length - 1 <= 0xFFFFFFFFu;
    } else if (!mrec_code_tlsf) {
      mrec_error("ERROR: Unable to initialize code buffer\n");
      return nullptr;
    }
  }
  // The claim is taken before allocating, so each failure path below releases it.
  ++mrec_jit_claims;

  auto* state = static_cast<mrec_state*>(mrec_calloc(nullptr, kMrecMemStructures, machineBytes(narrow)));
  if (!state) {
    releaseClaim();
    return nullptr;
  }
  state->lut = reinterpret_cast<std::uint8_t*>(state) + (sizeof(mrec_state) + 7) / 8 * 8;
  state->admissions = reinterpret_cast<mrec_admission*>(static_cast<std::uint8_t*>(state->lut) + lutBytes(narrow));
  mrec_end_admissions(state);
  state->code_allocator = mrec_code_tlsf;
  state->narrow_lut = narrow;
  state->load_redirect = 0xFF;
  state->cycles_per_opcode = 2;
  state->block_cache = mrec_blockcache_init(state);
  // No cstate without a block cache, so the null test below covers both failures.
  state->cstate = state->block_cache ? mrec_cstate_init(state) : nullptr;
  state->map_count = static_cast<std::uint32_t>(map_count);
  state->maps = map;
  state->ops = *ops;
  if (!state->cstate) {
    freeMachine(state);
    releaseClaim();
    return nullptr;
  }
  if (!mrec_generate_dispatcher(state)) {
    mrec_error("ERROR: Unable to compile dispatcher: Out of memory\n");
    freeMachine(state);
    releaseClaim();
    return nullptr;
  }
  if (!mrec_generate_rw_wrapper(state)) {
    mrec_error("ERROR: Unable to compile wrapper: Out of memory\n");
    freeMachine(state);
    releaseClaim();
    return nullptr;
  }
  state->wrapped_callbacks[0] = mrec_rw_cb;
  state->wrapped_callbacks[1] = mrec_rw_generic_cb;
  state->wrapped_callbacks[2] = mrec_mfc_cb;
  state->wrapped_callbacks[3] = mrec_mtc_cb;
  state->wrapped_callbacks[4] = mrec_cp_cb;

  state->ram_offset = slotOffset(map[kMrecMapRam]);
  state->bios_offset = slotOffset(map[kMrecMapBios]);
  state->scratch_offset = slotOffset(map[kMrecMapScratch]);
  state->io_offset = slotOffset(map[kMrecMapIo]);
  const auto ram = reinterpret_cast<std::uintptr_t>(map[kMrecMapRam].address);
  state->ram_mirrors_contiguous = true;
  for (int i = kMrecMapRamMirrorFirst; i <= kMrecMapRamMirrorLast; ++i) {
    // Mirror i must sit right after the previous 2 MiB copy: the first mirror at ram + 0x200000,
    // the second at ram + 0x400000.
    const std::uintptr_t expected = ram + 0x200000u * static_cast<std::uintptr_t>(i - kMrecMapRamMirrorFirst + 1);
    if (reinterpret_cast<std::uintptr_t>(map[i].address) != expected) state->ram_mirrors_contiguous = false;
  }
  const bool direct = !state->ram_offset && !state->bios_offset && !state->scratch_offset && !state->io_offset &&
                      state->ram_mirrors_contiguous;
  // Told for every machine made: a detail for whoever follows the channel.
  quorin::debug("mrec", direct ? "Memory map is direct: emitted code uses the fast paths."
                               : "Memory map is indirect: emitted code uses the slow paths.");
  if (narrow) quorin::debug("mrec", "Lookup table slots are 32-bit");
  return state;
}

void mrec_destroy(mrec_state* state) {
  // Printing info and freeing leave the state unusable; the claim is released last.
  state->current_cycle = ~state->current_cycle;
  mrec_print_info(state);
  freeMachine(state);
  releaseClaim();
}

std::uint32_t mrec_exit_flags(mrec_state* state) { return state->exit_flags; }

void mrec_set_exit_flags(mrec_state* state, std::uint32_t flags) {
  // Zero flags change nothing; otherwise the target drops to the current cycle so the run stops at
  // once.
  if (!flags) return;
  state->exit_flags |= flags;
  state->target_cycle = state->current_cycle;
}

std::uint32_t mrec_current_cycle_count(mrec_state* state) { return state->current_cycle; }

void mrec_reset_cycle_count(mrec_state* state, std::uint32_t cycles) {
  state->current_cycle = cycles;
  // The target is raised so it never falls behind the reset count.
  if (state->target_cycle < cycles) state->target_cycle = cycles;
}

void mrec_set_target_cycle_count(mrec_state* state, std::uint32_t cycles) {
  // While exit flags are set, the target stays pinned to the stop point.
  if (state->exit_flags) return;
  state->target_cycle = cycles > state->current_cycle ? cycles : state->current_cycle;
}

void mrec_set_cycles_per_opcode(mrec_state* state, std::uint32_t cycles) {
  // An unchanged value returns early; any change invalidates and frees every block.
  if (cycles == state->cycles_per_opcode) return;
  state->cycles_per_opcode = cycles;
  mrec_invalidate_all(state);
  mrec_free_all_blocks(state->block_cache);
}

// Compiled code reads the bits, or the fits made of them, at every access,
// so no block changes.
void mrec_set_plain_access(mrec_state* state, std::uint32_t bits) {
  state->plain_loads = (bits & kMrecPlainLoads) != 0;
  state->plain_stores = (bits & kMrecPlainStores) != 0;
  // Only slots within both map_count and the fixed table are filled.
  for (std::uint32_t i = 0; i < state->map_count && i < kMrecMapSlots; ++i) {
    const std::uint32_t length = state->maps[i].length;
    for (std::uint32_t width = 0; width < 3; ++width) {
      const std::uint32_t bytes = 1u << width;
      // Count of start offsets where an access of 1, 2 or 4 bytes stays inside the slot: a
      // 0x1000-byte slot gives 0xFFD for 4 bytes, a 2-byte slot gives 0.
      const std::uint32_t fit = length >= bytes ? length - bytes + 1 : 0;
      state->plain_load_fits[i][width] = state->plain_loads ? fit : 0;
      state->plain_store_fits[i][width] = state->plain_stores ? fit : 0;
    }
  }
}

void mrec_set_owner_table(mrec_state* state, std::uint32_t* table) { state->owner_words = table; }

std::uint32_t* mrec_store_owner(mrec_state* state) { return &state->store_owner; }

// Compiled stores bake in whether they invalidate code: every block is
// freed, since emptying the table alone would bring the same code back.
void mrec_set_unsafe_opt_flags(mrec_state* state, std::uint32_t flags) {
  // The XOR tests only whether the never-invalidate bit changed.
  if ((flags ^ state->unsafe_opt_flags) & kMrecUnsafeStoresNeverInvalidate) {
    mrec_invalidate_all(state);
    mrec_free_all_blocks(state->block_cache);
  }
  state->unsafe_opt_flags = flags;
}

mrec_registers* mrec_get_registers(mrec_state* state) { return &state->regs; }

void* mrec_get_context(mrec_state* state) { return state->ops.context; }
