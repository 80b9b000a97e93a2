/*
 * Gives each field a whole number of CPU ticks and 44,100 Hz frames, carrying each division's
 * remainder into the next field. Example: a field of exactly 1/64 s is 689.0625 frames, so fifteen
 * fields get 689 and the sixteenth gets 690, for a total of 11,025.
 */
#include "runtime/psx/audio/spu_field_cadence.h"

SpuFieldCadence::Counts SpuFieldCadence::step(bool pal) {
  const psx::frame::DisplayFieldRate rate = pal ? psx::frame::kPalFieldRate : psx::frame::kNtscFieldRate;
  if (rate != rate_) {
    rate_ = rate;
    tickRemainder_ = 0;
    frameRemainder_ = 0;
  }
  const std::uint64_t ticks = tickRemainder_ + std::uint64_t{rate.gpuClocksPerField} * kCpuClockHz;
  const std::uint64_t frames = frameRemainder_ + std::uint64_t{rate.gpuClocksPerField} * kSampleRateHz;
  tickRemainder_ = ticks % rate.gpuClockHz;
  frameRemainder_ = frames % rate.gpuClockHz;
  return {static_cast<std::uint32_t>(ticks / rate.gpuClockHz), static_cast<std::uint32_t>(frames / rate.gpuClockHz)};
}
