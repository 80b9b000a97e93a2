/*
 * Tests the device state serializer for the SPU and MDEC cores. A machine runs, each core's block
 * is saved as bytes, and the whole-state save and load entry points must bring both blocks back
 * after the machine has run on. A second test checks that checking an offered SPU block leaves the
 * checked machine's block as it was and keeps another machine's SPU bound as current. saved is the
 * shared way to take a core's bytes, and WholeStream frees the buffer the whole-state save fills.
 */
#include "runtime/psx/state/veruro_device_state.h"

#include <gtest/gtest.h>

#include "devices/spu/spu.h"
#include "runtime/psx/audio/spu_device.h"
#include "tests/runtime/psx/state/state_machine.h"

namespace {

using psx::state::VeruroDevice;
using psx::state::VeruroDeviceState;
using state_test::Bytes;
using state_test::StateMachine;

// Saves one core's block from the machine's core and returns its bytes; a failed save is recorded
// as a test failure with its error text, and the test goes on with whatever bytesOut holds.
Bytes saved(StateMachine& m, VeruroDevice device) {
  VeruroDeviceState state;
  std::string error;
  EXPECT_TRUE(state.save(m.core, device, error)) << error;
  return state.bytesOut();
}

// Hands the buffer to VRSS_FreeBuffer when the test ends, whether the load succeeded or not.
struct WholeStream : StateBuffer {
  ~WholeStream() { VRSS_FreeBuffer(this); }
};

// The serializer's whole-state entry points carry both cores' blocks, each
// found by its section name.
TEST(VeruroDeviceState, WholeStateActionCarriesBothCores) {
  // A serializer that has never saved holds no bytes.
  EXPECT_TRUE(VeruroDeviceState().bytesOut().empty());
  state_test::CardFile card;
  StateMachine m(card.path);
  m.run(20'000);
  const Bytes spu = saved(m, VeruroDevice::kSpu);
  const Bytes mdec = saved(m, VeruroDevice::kMdec);
  WholeStream whole;
  ASSERT_EQ(VRSS_SaveSM(&whole, StateAction), 1) << VRSS_LastError();
  // Both blocks must change here, or the load below would prove nothing.
  m.run(20'000);
  ASSERT_NE(saved(m, VeruroDevice::kSpu), spu);
  ASSERT_NE(saved(m, VeruroDevice::kMdec), mdec);
  // Rewinds the stream so the load reads from the start of what the save wrote.
  whole.cursor = 0;
  ASSERT_EQ(VRSS_LoadSM(&whole, StateAction), 1) << VRSS_LastError();
  EXPECT_EQ(saved(m, VeruroDevice::kSpu), spu);
  EXPECT_EQ(saved(m, VeruroDevice::kMdec), mdec);
}

// A check runs on a scratch block: the machine's block keeps its values and
// whatever another machine had bound stays bound.
TEST(VeruroDeviceState, CheckChangesNoBlockAndNoBinding) {
  state_test::CardFile card;
  StateMachine checked(card.path);
  checked.run(20'000);
  // other is built after checked, so its SPU is the one bound as current while the checks run.
  StateMachine other(card.path);
  const Bytes good = saved(other, VeruroDevice::kSpu);
  const Bytes before = saved(checked, VeruroDevice::kSpu);
  const Bytes bad = [&] {
    Bytes section = good;
    // Overwrites the first byte so the block no longer matches, and check must refuse it.
    section[0] = 'X';
    return section;
  }();
  // Runs other on after taking good, so good no longer matches other's live state either.
  other.run(1000);
  for (const Bytes* offered : {&good, &bad}) {
    std::string error;
    // Only the unchanged block passes; after each check, other's SPU must still be the current
    // one.
    EXPECT_EQ(VeruroDeviceState::check(checked.core, VeruroDevice::kSpu, *offered, error), offered == &good) << error;
    EXPECT_EQ(SpuDevice::current(), &other.game.spu());
    EXPECT_EQ(SPU_CurState(), other.game.spu().state());
  }
  EXPECT_EQ(saved(checked, VeruroDevice::kSpu), before);
}

}  // namespace
