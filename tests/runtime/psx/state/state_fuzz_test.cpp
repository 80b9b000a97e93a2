/*
 * This fuzz test damages a running machine's captured state. Each section's payload is damaged
 * once and fed to that section's decoder, and whole files are damaged and passed to
 * MachineState::restore. throughReader adapts reader-based decoders to one function type. The gpu,
 * spu and mdec decoders also need the game, so their lambdas capture the machine instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "runtime/psx/state/machine_sections.h"
#include "runtime/psx/state/machine_state.h"
#include "runtime/psx/state/state_file.h"
#include "tests/runtime/psx/state/state_machine.h"

namespace {

using psx::state::DecodedMachine;
using psx::state::MachineState;
using state_test::Bytes;

using SectionReader = std::function<bool(std::span<const std::uint8_t>, DecodedMachine&, std::string&)>;

// The member pointer and read function are template arguments, so the returned lambda captures
// nothing. It wraps the payload in a BlobReader and decodes into out.*kMember.
template <typename T, T DecodedMachine::*kMember, bool (*kRead)(psx::platform::BlobReader&, T&, std::string&)>
SectionReader throughReader() {
  return [](std::span<const std::uint8_t> payload, DecodedMachine& out, std::string& error) {
    psx::platform::BlobReader reader(payload);
    return kRead(reader, out.*kMember, error);
  };
}

// Longer runs than the suite's: ZOLTE_STATE_FUZZ_ROUNDS and
// ZOLTE_STATE_FUZZ_SEED.
unsigned long fromEnvironment(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  // Unset variables use the fallback. Text that does not start with digits converts to 0.
  return text ? std::strtoul(text, nullptr, 10) : fallback;
}

// One random change: bytes flipped, a 32-bit count or length replaced, the
// end cut off, or a byte slipped in.
void damage(Bytes& payload, std::mt19937& random) {
  // Changes stay within the first 4096 bytes. An empty payload gives a span of 0.
  const std::size_t span = std::min<std::size_t>(payload.size(), 4096);
  switch (random() % 4) {
    case 0:
      // XOR with a value from 1 to 255 always changes the byte it hits.
      for (int i = 0; i < 4 && span; ++i) payload[random() % span] ^= static_cast<std::uint8_t>(1 + random() % 255);
      break;
    case 1:
      // Cuts 1 to 64 bytes, but never more than the payload holds.
      payload.resize(payload.size() - std::min<std::size_t>(payload.size(), 1 + random() % 64));
      break;
    case 2:
      if (span >= 4) {
        // at goes from 0 to span - 4, so all four written bytes fall inside the span. About a
        // third of the time the value is 0xFFFFFFFF, otherwise it is below 70000.
        const std::size_t at = random() % (span - 3);
        const std::uint32_t value = random() % 3 == 0 ? 0xFFFFFFFFu : random() % 70000;
        for (int i = 0; i < 4; ++i) payload[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
      break;
    default:
      payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(span ? random() % span : 0),
                     static_cast<std::uint8_t>(random()));
      break;
  }
}

// Damaged sections of a running machine's state, each through its own
// reader: every one must decode or be refused with a reason, never crash or
// read outside its payload (run the sanitizer build for the latter). Then
// whole damaged files through the loader, which must refuse them or load.
TEST(MachineStateFuzz, DamagedStatesAreRefusedOrDecoded) {
  state_test::CardFile card;
  state_test::StateMachine m(card.path);
  // Running 20,000 cycles first means the capture holds a machine past its starting state.
  m.run(20'000);
  std::string error;
  const auto saved = MachineState(m.game).capture(error);
  ASSERT_TRUE(saved) << error;
  const auto file = psx::state::StateFile::open(*saved, error);
  ASSERT_TRUE(file) << error;

  using namespace psx::state;
  const std::pair<const char*, SectionReader> readers[] = {
      {"cpu", throughReader<CpuSection, &DecodedMachine::cpu, readCpuSection>()},
      {"images", throughReader<std::vector<psx::cpu::ImageDescription>, &DecodedMachine::images, readImagesSection>()},
      {"gte", throughReader<GteSection, &DecodedMachine::gte, readGteSection>()},
      {"gpu", [&m](std::span<const std::uint8_t> p, DecodedMachine& out,
                   std::string& e) { return readGpuSection(m.game, p, out.gpu, e); }},
      {"veruro.spu", [&m](std::span<const std::uint8_t> p, DecodedMachine& out,
                          std::string& e) { return readSpuSection(m.game, p, out.spu, e); }},
      {"veruro.mdec", [&m](std::span<const std::uint8_t> p, DecodedMachine& out,
                           std::string& e) { return readMdecSection(m.game, p, out.mdec, e); }},
      {"cd", throughReader<CdSection, &DecodedMachine::cd, readCdSection>()},
      {"timing", throughReader<TimingSection, &DecodedMachine::timing, readTimingSection>()},
      {"dma", throughReader<psx::dma::DmaRegisters, &DecodedMachine::dma, readDmaSection>()},
      {"hle", throughReader<HleSection, &DecodedMachine::hle, readHleSection>()},
      {"sio", throughReader<SioSection, &DecodedMachine::sio, readSioSection>()},
      {"card", throughReader<CardSection, &DecodedMachine::card, readCardSection>()},
  };
  std::mt19937 random(static_cast<std::uint32_t>(fromEnvironment("ZOLTE_STATE_FUZZ_SEED", 0x5A7E)));
  // One decoded machine is reused across every round, so each decoder writes over what earlier
  // rounds left.
  auto decoded = std::make_unique<DecodedMachine>();
  int refused = 0;
  const auto kSectionRounds = static_cast<int>(fromEnvironment("ZOLTE_STATE_FUZZ_ROUNDS", 1500));
  for (int round = 0; round < kSectionRounds; ++round) {
    // The rounds cycle through the 12 readers, so the default 1500 rounds give each one 125.
    const auto& [name, read] = readers[round % std::size(readers)];
    const auto original = *file->section(name);
    Bytes payload(original.begin(), original.end());
    damage(payload, random);
    error.clear();
    if (!read(payload, *decoded, error)) {
      EXPECT_FALSE(error.empty()) << name;
      ++refused;
    }
  }
  // With 1500 rounds, more than 375 must be refused, which shows the damage reaches the decoders'
  // checks.
  EXPECT_GT(refused, kSectionRounds / 4);

  // now follows the machine's state as of the last successful restore.
  Bytes now = *MachineState(m.game).capture(error);
  for (int round = 0; round < 20; ++round) {
    Bytes damaged = *saved;
    if (round % 2 == 0) {
      damaged.resize(random() % damaged.size());
    } else {
      // Flips one byte among the first 80, which covers the header and the start of the first
      // section.
      damaged[random() % 80] ^= static_cast<std::uint8_t>(1 + random() % 255);
    }
    if (MachineState(m.game).restore(damaged, error)) {
      now = *MachineState(m.game).capture(error);
    } else {
      EXPECT_FALSE(error.empty());
      // A refused restore must leave the next capture byte-identical to the state before it.
      EXPECT_EQ(*MachineState(m.game).capture(error), now) << "a refused file changed the machine";
    }
  }
  // Restoring the undamaged save must still succeed after all the damaged attempts.
  ASSERT_TRUE(MachineState(m.game).restore(*saved, error)) << error;
}

}  // namespace
