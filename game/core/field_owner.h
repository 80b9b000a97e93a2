#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class Core;
class Game;

namespace zolte {

// What the owner needs of a title's guest vertical-blank clock.
struct FieldOwnerFacts {
  std::string_view titleName;
  // The guest's vertical-blank counter word; 0 when the owner keeps none.
  std::uint32_t counterWord = 0;
  // The word holding the guest's vertical-blank root function; 0: none.
  std::uint32_t rootWord = 0;
};

struct FieldRequest {
  static constexpr std::uint32_t kCommit = 1u << 0;
  // Counts the fields since the last presentation into this one.
  static constexpr std::uint32_t kPaced = 1u << 8;

  std::string_view site;
  std::uint32_t flags = 0;
};

// Sees every delivered field.
class FieldObserver {
 public:
  virtual ~FieldObserver() = default;
  virtual bool onField(Core& core, bool startPressed) = 0;
};

// Owns a title's display fields: exactly one field of emulated time passes
// per delivery, with the pad serviced, the guest's vertical-blank work run,
// the frame committed or paced, the field's sound rendered and the BIOS's
// vertical-blank events delivered. One delivery at a time: a delivery
// reached from guest code that a delivery started is refused. A guest
// vertical-blank root that fails, or does not advance the counter by one,
// stops the owner: logged once, the run ends, and later fields run no
// guest vertical-blank work.
class FieldOwner {
 public:
  FieldOwner(Game& game, const FieldOwnerFacts& facts, FieldObserver* observer);

  // Makes this the run's owner, which the host-turn clock delivers for.
  void publish();
  std::uint32_t counter() const;
  void armHostClock();
  static void hostTurnThunk(Core& core);

  // False when refused because one is already in flight.
  bool deliver(const FieldRequest& request);
  // Commits the current frame outside a delivery.
  void presentFrame();
  bool takePresentationSkip();
  std::uint32_t takePacedFields(bool take);

  std::uint32_t fieldsDelivered() const { return fields_; }
  void resetFieldsDelivered() { fields_ = 0; }
  std::uint64_t verticalBlanks() const { return verticalBlanks_; }
  std::uint64_t presentations() const { return presentations_; }
  std::uint64_t pacedPresentations() const { return pacedPresentations_; }
  std::uint64_t refusals() const { return refusals_; }
  std::uint64_t pendingFields() const { return pending_; }
  const FieldOwnerFacts& facts() const { return facts_; }
  bool stopped() const { return stopped_; }

 private:
  // Whether guest vertical-blank code ran.
  bool dispatchCallbacks();
  void stop(const std::string& reason);

  Game& game_;
  FieldOwnerFacts facts_;
  FieldObserver* observer_;
  std::uint32_t fields_ = 0;
  bool inFlight_ = false;
  bool presentationSkip_ = false;
  bool hostClockArmed_ = false;
  bool stopped_ = false;
  std::uint64_t refusals_ = 0;
  std::uint64_t verticalBlanks_ = 0;
  std::uint64_t pacedPresentations_ = 0;
  std::uint64_t pending_ = 0;
  bool firstPresent_ = false;
  std::uint64_t presentations_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zolte
