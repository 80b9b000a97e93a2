#pragma once
#include <memory>

#include "game/core/archive_transfer.h"
#include "game/render/packet_layers.h"
#include "game/render/terrain/vegetation.h"
#include "runtime/psx/game/title_session_state.h"

class Core;

namespace zolte {

class FieldOwner;
class Warp;

// What a title keeps of its own per run beside the shared session.
class TitleState {
 public:
  virtual ~TitleState() = default;
};

// The trilogy's per-run session: one per Game, made while the Game wires
// itself and ended after the frame driver.
class Session final : public psx::game::TitleSessionState {
 public:
  Session(std::unique_ptr<Warp> warp, std::unique_ptr<TitleState> titleState);
  ~Session() override;

  ArchiveTransfer archive;
  // Published by the frame driver when it is initialised; not owned.
  FieldOwner* fieldOwner = nullptr;
  std::unique_ptr<Warp> warp;
  // May be empty.
  std::unique_ptr<TitleState> titleState;
  PacketLayers packetLayers;
  guest_terrain::Vegetation vegetation;
};

// The session of the Game that owns the machine; a machine without one is
// a broken contract and stops the program.
Session& session(Core& core);
const Session& session(const Core& core);

}  // namespace zolte
