#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Game;

namespace psx::ui {

class RowBinding;

// The title's debug menu as menu rows: the markup of the debug page (a Warp
// section, then one section per debug-menu section with its readouts, the
// listed verbs' parameters and their run rows) and of the About page, the
// bindings of those rows ("debug:..." targets), the values picked for each
// parameter and warp level, and the command line a run row sends through
// the title's debug menu. The reply goes to the callback.
class TitleDebugRows {
 public:
  struct Selection {
    std::int64_t value = 0;
    bool set = false;
  };

  TitleDebugRows(Game* game, std::function<void(const std::string&)> reply);

  std::string debugMarkup() const;
  std::string aboutMarkup() const;
  // Null when the target names nothing.
  std::unique_ptr<RowBinding> bind(std::string_view target);
  static std::string readoutId(std::size_t readout);

  std::string warpText(std::size_t level) const;
  void warpStep(std::size_t level, int direction);
  bool warpAvailable() const;
  void warpGo();
  std::string valueText(std::size_t verb, std::size_t param) const;
  void step(std::size_t verb, std::size_t param, int direction);
  std::string line(std::size_t verb) const;
  bool refused(std::size_t verb) const;
  void send(const std::string& command);

 private:
  struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = -1;
  };
  Range range(std::size_t verb, std::size_t param) const;
  // The places of the level under the picks above it; null when a pick on
  // the way is out of range.
  bool placesAt(std::size_t level, std::size_t& count) const;

  Game* game_;
  std::function<void(const std::string&)> reply_;
  std::vector<std::vector<Selection>> selections_;
  std::vector<std::uint64_t> warpPicks_;
};

}  // namespace psx::ui
