#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/game/title_int_setting.h"

// A Game's snapshot of the player's enhancement settings. Each is a knob
// with a settings-file key and an environment alias; the renderer, the
// presentation and the title selector read these plain fields every frame,
// and the menu edits them and saves them back to the knobs.
class Mods {
 public:
  // Once per Game, after the title's settings were declared: loads the
  // settings file, snaps the title's settings to their steps and copies
  // every knob. A second call does nothing.
  void init(bool interpolates);
  // Copies the knobs' effective values, each brought into its range.
  void reload();
  // Writes each field that differs from its knob into the knob's file layer
  // and saves the settings file; false when the file was not written.
  bool save();

  void declareTitleSettings(std::span<const psx::game::TitleIntSetting> settings) { titleSettings_ = settings; }
  std::span<const psx::game::TitleIntSetting> titleSettings() const { return titleSettings_; }
  bool initialised() const { return initialised_; }
  bool interpolates() const { return interpolates_; }

  // The presentation aspect, 0 to 3.
  std::int32_t aspect = 0;
  bool widescreen = false;
  // The renderer's internal scale, 0 to 4.
  std::int32_t ires = 1;
  // Only ever on for a title that interpolates.
  bool fps60 = false;
  bool depth = false;
  // The title selector's panel layout.
  float selectedShare = 0.6f;
  float slant = 0.1f;
  float widthResponse = 0.25f;

 private:
  std::span<const psx::game::TitleIntSetting> titleSettings_;
  bool initialised_ = false;
  bool interpolates_ = false;
};

namespace psx::game {

// A title setting's value on its step grid: the nearest step point from the
// minimum, halves rounding up, never above the highest step point within
// the maximum; the minimum when the setting has no grid.
std::int64_t snappedToStep(const TitleIntSetting& setting, std::int64_t value);

}  // namespace psx::game
