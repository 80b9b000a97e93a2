#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/host_memory.h"

namespace psx::present {

// Where a native renderer reads and writes the packets, links and projected
// vertices it builds at guest addresses. Without host memory it works on
// guest memory through the machine and notes vertex places in the machine's
// table; with host memory it reads held bytes and falls through to guest
// memory elsewhere, and its writes must land in held ranges. Packets and
// vertices live in RAM and the scratchpad: a write a guest pointer aims
// elsewhere (at a device register, which would start a transfer) is dropped
// and reported once. Inline: it runs in the renderers' innermost loops.
struct EmitMemory {
  Core& core;
  HostMemory* host = nullptr;

  std::uint8_t mem_r8(std::uint32_t address) const { return read<std::uint8_t>(address); }
  std::uint16_t mem_r16(std::uint32_t address) const { return read<std::uint16_t>(address); }
  std::uint32_t mem_r32(std::uint32_t address) const { return read<std::uint32_t>(address); }

  void mem_w32(std::uint32_t address, std::uint32_t value) const {
    if (host) {
      host->write(address, &value, 4);
    } else if (inGuestMemory(address, 4)) {
      core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
    }
  }

  void mem_w16(std::uint32_t address, std::uint16_t value) const {
    if (host) {
      host->write(address, &value, 2);
    } else if (inGuestMemory(address, 2)) {
      core.mem_w16(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
    }
  }

  void mem_w8(std::uint32_t address, std::uint8_t value) const {
    if (host) {
      host->write(address, &value, 1);
    } else if (inGuestMemory(address, 1)) {
      core.mem_w8(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
    }
  }

  void storeVertex(std::uint32_t address, const psx::gte::ProjectedVertex& vertex) const {
    if (host) return host->writeVertex(address, vertex);
    if (!inGuestMemory(address, 4)) return;
    core.mem_w32(address, vertex.screen, psx::cpu::ExecutableWriteSource::kMappedStore);
    // While a native routine runs, its guest address is the placing site.
    core.vertexPlaces().note(address, vertex.screen,
                           {vertex.x, vertex.y, vertex.depth, vertex.step, vertex.tag, core.nativeEntry});
  }

  psx::gte::ProjectedVertex loadVertex(std::uint32_t address) const {
    psx::gte::ProjectedVertex vertex;
    std::optional<psx::cpu::GtePlace> place;
    if (host) {
      vertex.screen = mem_r32(address);
      host->readPlaces(address, std::span(&place, 1));
    } else {
      vertex.screen = core.mem_r32(address);
      if (const auto noted = core.vertexPlaces().at(address, vertex.screen)) {
        place = psx::cpu::GtePlace{noted->x, noted->y, noted->depth, noted->step, noted->tag};
      }
    }
    if (place) {
      vertex.x = place->x;
      vertex.y = place->y;
      vertex.depth = place->depth;
      vertex.step = place->step;
      vertex.tag = place->tag;
    } else {
      psx::gte::vertexPos(vertex.screen, vertex.x, vertex.y);
    }
    return vertex;
  }

  void readWords(std::uint32_t address, std::span<std::uint32_t> words) const {
    if (host && host->read(address, words.data(), static_cast<std::uint32_t>(words.size_bytes()))) return;
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = mem_r32(address + 4 * static_cast<std::uint32_t>(i));
  }

  void readPlaces(std::uint32_t address, std::span<std::optional<psx::cpu::GtePlace>> places) const {
    if (host) return host->readPlaces(address, places);
    for (std::size_t i = 0; i < places.size(); ++i) {
      const std::uint32_t at = address + 4 * static_cast<std::uint32_t>(i);
      const auto noted = core.vertexPlaces().at(at, core.mem_r32(at));
      places[i] = noted ? std::optional(psx::cpu::GtePlace{noted->x, noted->y, noted->depth, noted->step, noted->tag})
                        : std::nullopt;
    }
  }

  // The site every placed word shares; 0 when none is placed or two differ.
  std::uint32_t placingSite(std::uint32_t address, std::size_t words) const {
    if (host) return 0;
    std::optional<std::uint32_t> site;
    for (std::size_t i = 0; i < words; ++i) {
      const std::uint32_t at = address + 4 * static_cast<std::uint32_t>(i);
      const auto noted = core.vertexPlaces().at(at, core.mem_r32(at));
      if (!noted) continue;
      if (site && *site != noted->site) return 0;
      site = noted->site;
    }
    return site.value_or(0);
  }

 private:
  bool inGuestMemory(std::uint32_t address, std::uint32_t size) const {
    if (core.host_ptr({address, size}) != nullptr) [[likely]] return true;
    refuseWrite(address);
    return false;
  }
  [[gnu::cold]] static void refuseWrite(std::uint32_t address);

  template <typename T>
  T read(std::uint32_t address) const {
    T value{};
    if (host) {
      if (!host->read(address, &value, sizeof value)) HostMemory::fallThrough(core, address, &value, sizeof value);
      return value;
    }
    return static_cast<T>(sizeof(T) == 1 ? core.mem_r8(address) : sizeof(T) == 2 ? core.mem_r16(address)
                                                                               : core.mem_r32(address));
  }
};

}  // namespace psx::present
