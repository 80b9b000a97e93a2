/*
 * Tests how the title selector's content is built from probed titles and driven by verbs. The
 * fixture probes three titles, each entry pointing back into the fixture's own identities. Each
 * test builds a PickerContent over those entries and an optional list of wanted slugs, then reads
 * it directly or hands it to a PickerRuntime through setContent. Until setContent runs, the
 * runtime refuses every verb. A later setContent drops any requests still queued.
 */
#include "runtime/psx/host/picker_content.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/picker_runtime.h"
#include "runtime/psx/host/title_identity.h"

namespace {

using psx::host::AvailabilityStatus;
using psx::host::PickerContent;
using psx::host::PickerRuntime;
using psx::host::TitleAvailability;
using psx::host::TitleIdentity;

// Three titles, the second not provisioned.
class ProbedTitles : public testing::Test {
 protected:
  // Each entry's title is a pointer into identities, which is never resized afterwards, so the
  // pointers stay valid for the whole test. Only index 1 is not provisioned and has a reason; the
  // other entries keep an empty reason.
  ProbedTitles() {
    for (std::size_t i = 0; i < identities.size(); ++i) {
      TitleAvailability entry;
      entry.title = &identities[i];
      entry.index = i;
      entry.status = i == 1 ? AvailabilityStatus::kNotProvisioned : AvailabilityStatus::kAvailable;
      entry.reason = i == 1 ? "no executable at scratch/assets/beta/B-2" : "";
      probed.push_back(std::move(entry));
    }
  }

  std::vector<TitleIdentity> identities{
      {.displayTitle = "Alpha", .serial = "A-1", .slug = "alpha"},
      {.displayTitle = "Beta", .serial = "B-2", .slug = "beta"},
      {.displayTitle = "Gamma", .serial = "C-3", .slug = "gamma"},
  };
  std::vector<TitleAvailability> probed;
};

TEST_F(ProbedTitles, PanelsAreTheWantedAvailableTitlesInCatalogOrder) {
  struct Case {
    std::vector<std::string_view> wanted;
    std::vector<std::string_view> panels;
  };
  // Panels always follow catalog order, not the order of the wanted list. An empty wanted list
  // means every available title. A wanted title that cannot start adds nothing. Slugs match
  // exactly, so "Gamma" and the unknown "zeta" together give no panels.
  const Case cases[] = {
      {{}, {"alpha", "gamma"}},
      {{"gamma", "alpha"}, {"alpha", "gamma"}},
      {{"gamma"}, {"gamma"}},
      {{"beta"}, {}},
      {{"Gamma", "zeta"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("wanted '{}'", fmt::join(c.wanted, " ")));
    const PickerContent content(probed, c.wanted);
    std::vector<std::string_view> panels;
    for (std::int32_t panel = 0; panel < content.panelCount(); ++panel) {
      panels.push_back(content.panelTitle(panel).title->slug);
      // panelOf must undo panelTitle for every panel index.
      EXPECT_EQ(content.panelOf(panels.back()), panel);
    }
    EXPECT_EQ(panels, c.panels);
  }
}

TEST_F(ProbedTitles, FindsOnlyTitlesThatCanStart) {
  const PickerContent content(probed, {});
  std::string reason;
  // On success the result points into probed itself. On failure the reason is written, prefixed
  // with the slug and "cannot be started" when the title exists but is disabled.
  EXPECT_EQ(content.findAvailable("gamma", reason), &probed[2]);
  EXPECT_EQ(content.findAvailable("beta", reason), nullptr);
  EXPECT_EQ(reason, "beta cannot be started: no executable at scratch/assets/beta/B-2");
  EXPECT_EQ(content.findAvailable("Alpha", reason), nullptr);
  EXPECT_EQ(reason, "unknown title 'Alpha'");
  // A title that exists but is not a panel has no panel index, shown by -1.
  EXPECT_EQ(content.panelOf("beta"), -1);
  EXPECT_EQ(content.listing(),
            "alpha A-1 available\n"
            "beta B-2 disabled (no executable at scratch/assets/beta/B-2)\n"
            "gamma C-3 available\n");
}

TEST_F(ProbedTitles, VerbsQueueRequestsAndReplyExactly) {
  PickerRuntime runtime;
  struct Step {
    std::string verb;
    std::string word;
    std::string reply;
  };
  // Any verb other than pick or select falls through to the listing, which stands for the "picker"
  // verb.
  const auto answer = [&](const Step& step) {
    if (step.verb == "pick") return runtime.pick(step.word);
    if (step.verb == "select") return runtime.select(step.word);
    return runtime.listing();
  };
  // With no content set, listing and pick report that the selector is not up, while select reports
  // that there are no panels.
  for (const Step& step : {Step{"picker", "", "refused: the selector is not up"},
                           Step{"pick", "alpha", "refused: the selector is not up"},
                           Step{"select", "right", "refused: there are no panels to select"}}) {
    SCOPED_TRACE(step.verb);
    EXPECT_EQ(answer(step), step.reply);
  }
  EXPECT_EQ(runtime.takeStep(), 0) << "a refused verb queues nothing";

  const PickerContent content(probed, {});
  runtime.setContent(&content);
  EXPECT_EQ(runtime.panelCount(), 2);
  EXPECT_EQ(runtime.panelSlug(1), "gamma");
  // A panel index past the end gives an empty slug instead of failing.
  EXPECT_EQ(runtime.panelSlug(2), "");
  // Selecting a slug that is not a panel is still accepted and replies panel -1. Steps add up:
  // right, right, left gives 1. The later of two picks or panel selects wins.
  const Step steps[] = {
      {"picker", "", content.listing()},
      {"select", "right", "ok: step right"},
      {"select", "right", "ok: step right"},
      {"select", "left", "ok: step left"},
      {"select", "gamma", "ok: panel 1 (gamma)"},
      {"select", "beta", "ok: panel -1 (beta)"},
      {"pick", "beta", "refused: beta cannot be started: no executable at scratch/assets/beta/B-2"},
      {"pick", "delta", "refused: unknown title 'delta'"},
      {"pick", "alpha", "ok: starting alpha"},
      {"pick", "gamma", "ok: starting gamma"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.verb + " " + step.word);
    EXPECT_EQ(answer(step), step.reply);
  }
  // Each take returns what was queued and then clears it, so the second take of each kind comes
  // back empty.
  EXPECT_EQ(runtime.takeStep(), 1) << "right, right, left add up";
  EXPECT_EQ(runtime.takeStep(), 0);
  EXPECT_EQ(runtime.takePanel(), -1) << "the later select replaces the earlier";
  EXPECT_EQ(runtime.takePanel(), std::nullopt);
  EXPECT_EQ(runtime.takePick(), "gamma");
  EXPECT_EQ(runtime.takePick(), std::nullopt);

  // These requests are queued and then wiped by setContent.
  runtime.select("left");
  runtime.pick("alpha");
  runtime.setContent(&content);
  EXPECT_EQ(runtime.takeStep(), 0) << "a new selector starts with no requests";
  EXPECT_EQ(runtime.takePick(), std::nullopt);
}

// The menu refuses a word outside the panels before a verb runs.
TEST_F(ProbedTitles, MenuTakesOnlyThePanelsWords) {
  PickerRuntime runtime;
  Game game{runtime};
  const auto run = [&](std::string_view line) {
    std::string reply;
    EXPECT_TRUE(runtime.debugMenu().run(*game.core, psx::debug::CommandArgs(line), reply)) << line;
    return reply;
  };
  // The menu checks words against the current panels first. With no content, the list of allowed
  // words is empty. Select also allows left and right.
  EXPECT_EQ(run("pick alpha"), "refused: title 'alpha' is not one of ") << "no panels before a selector";
  const PickerContent content(probed, {});
  runtime.setContent(&content);
  EXPECT_EQ(run("pick beta"), "refused: title 'beta' is not one of alpha|gamma");
  EXPECT_EQ(run("select up"), "refused: panel 'up' is not one of left|right|alpha|gamma");
  EXPECT_EQ(run("select gamma"), "ok: panel 1 (gamma)");
  EXPECT_EQ(run("pick gamma"), "ok: starting gamma");
  // Through the menu the listing loses the trailing newline that content.listing() has.
  EXPECT_EQ(run("picker"), "alpha A-1 available\nbeta B-2 disabled (no executable at scratch/assets/beta/B-2)\n"
                           "gamma C-3 available");
  std::vector<std::string> listed;
  for (const psx::game::DebugVerb& verb : runtime.debugMenu().verbs()) {
    if (verb.listed) listed.push_back(verb.name);
  }
  EXPECT_EQ(listed, std::vector<std::string>{"pick"}) << "only pick is a row of the overlay";
  EXPECT_EQ(runtime.debugMenu().sections().at(0).name, "Title Selection");
}

// Death tests run first, before other tests start threads.
using ProbedTitlesDeathTest = ProbedTitles;

// title indexes the whole probed catalog, and panelTitle indexes only the panels. Here title(2)
// and panelTitle(1) are the same entry.
TEST_F(ProbedTitlesDeathTest, AnIndexOutsideThePanelsOrTheCatalogIsABrokenContract) {
  // Two panels over three probed titles: a panel index and a catalog index
  // name different things.
  const PickerContent content(probed, {});
  // The lower edges are indices too; read in a child of its own, so that a
  // refusal fails only this test.
  EXPECT_EXIT(std::exit(&content.title(0) == &probed[0] && &content.panelTitle(0) == &probed[0] ? 0 : 1),
              testing::ExitedWithCode(0), "");
  EXPECT_EQ(&content.title(1), &probed[1]) << "a disabled title is still in the catalog";
  EXPECT_EQ(&content.title(2), &content.panelTitle(1));
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // Indices that are negative or past the end abort with a message naming which range was broken.
  const Case cases[] = {
      {"panel 2", [&] { content.panelTitle(2); }, "picker panel index outside the panels that exist"},
      {"panel -1", [&] { content.panelTitle(-1); }, "picker panel index outside the panels that exist"},
      {"entry 3", [&] { content.title(3); }, "picker entry index outside the probed catalog"},
      {"entry -1", [&] { content.title(-1); }, "picker entry index outside the probed catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), c.message);
  }
}

}  // namespace
