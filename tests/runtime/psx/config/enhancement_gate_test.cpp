/*
 * Tests the enhancement gate through the config probe child. The knobs read the environment at
 * static initialisation, so each case starts its own process with CORVANE_DIAGNOSTIC_RUN and
 * CORVANE_ENH set as needed. The probe's printed answers and its stripped log lines are compared.
 * The tests cover several rules: only a product run lets a wanted enhancement through; each
 * outcome is logged once per name; the list of names is matched exactly; the list is rebuilt when
 * a knob changes at run time; and an empty name is refused.
 */
#include <gtest/gtest.h>

#include "tests/runtime/psx/config/config_child.h"

namespace {

using config_test::countLogLines;
using config_test::ProbeRun;
using config_test::runProbe;

// The error text expected when the mode is not one of the three names. The mode is matched by
// case, so "Product" and the bare "compare" both get this refusal.
constexpr char kRefused[] =
    "enhancement refused: CORVANE_DIAGNOSTIC_RUN is invalid; expected product, compare-candidate, or compare-reference";

TEST(EnhancementGate, LetsWantedEnhancementsThroughOnlyInAProductRun) {
  struct Case {
    std::string mode;  // unset when empty
    std::string modeName;
    std::string answer;
    std::string logged;
  };
  // An unset mode counts as product. A trailing blank, as in "product ", still names the product
  // run, while a change of letter case does not.
  const Case cases[] = {
      {"", "product", "true", "[cfg] fps60 enhancement active in product run"},
      {"product", "product", "true", "[cfg] fps60 enhancement active in product run"},
      {"compare-reference", "compare-reference", "false",
       "[cfg:warn] fps60 enhancement suppressed: diagnostic run 'compare-reference' must remain enhancement-free"},
      {"compare-candidate", "compare-candidate", "false",
       "[cfg:warn] fps60 enhancement suppressed: diagnostic run 'compare-candidate' must remain enhancement-free"},
      {"Product", "invalid", "false", std::string("[cfg:error] fps60 ") + kRefused},
      {"product ", "product", "true", "active in product run"},
      {"compare", "invalid", "false", std::string("[cfg:error] fps60 ") + kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode '" + c.mode + "'");
    std::map<std::string, std::string> env;
    if (!c.mode.empty()) env["CORVANE_DIAGNOSTIC_RUN"] = c.mode;
    // Two wanted asks and one unwanted ask. The unwanted ask answers false in every mode.
    const ProbeRun run = runProbe(env, {"get:diagnostic_run_mode", "gate:fps60:1", "gate:fps60:1", "gate:fps60:0"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("diagnostic_run_mode"), c.modeName);
    const std::vector<std::string> answers = {"diagnostic_run_mode=" + c.modeName, "gate=" + c.answer,
                                              "gate=" + c.answer, "gate=false"};
    EXPECT_EQ(run.outLines, answers);
    // Exactly one log line for three asks: the outcome for "fps60" is logged once, and the
    // unwanted ask adds nothing.
    ASSERT_EQ(run.logLines.size(), 1u);
    EXPECT_NE(run.logLines[0].find(c.logged), std::string::npos) << run.logLines[0];
  }
}

TEST(EnhancementGate, LogsEachOutcomeOncePerNameHoweverOftenAsked) {
  const ProbeRun run = runProbe({{"CORVANE_ENH", "fps60"}}, {"repeat_named:1000:fps60", "repeat_named:10:widescreen"});
  ASSERT_EQ(run.exitCode, 0);
  // The value map keeps the last "repeat_named" line, which comes from the widescreen step.
  // "widescreen" is not in the list, so none of its 10 asks passed. The first line shows all 1000
  // fps60 asks passed, yet only one line was logged.
  EXPECT_EQ(run.values.at("repeat_named"), "0");
  EXPECT_EQ(run.outLines.front(), "repeat_named=1000");
  EXPECT_EQ(run.logLines.size(), 1u);
}

TEST(EnhancementGate, PassesIntegerKnobsOnlyWhenOn) {
  // In a product run an integer knob passes its own value, so 0 stays 0 and 3 stays 3, and a
  // boolean knob passes its own value.
  const ProbeRun product = runProbe({}, {"enh_int:0", "enh_int:3", "enh:1", "enh:0"});
  ASSERT_EQ(product.exitCode, 0);
  EXPECT_EQ(product.outLines, (std::vector<std::string>{"enh_int=0", "enh_int=3", "enh=true", "enh=false"}));
  EXPECT_EQ(countLogLines(product, "PROBE_TERRAIN_DENSITY enhancement active in product run"), 1);

  const ProbeRun comparison = runProbe({{"CORVANE_DIAGNOSTIC_RUN", "compare-candidate"}}, {"enh_int:0", "enh_int:3"});
  ASSERT_EQ(comparison.exitCode, 0);
  // In a comparison run both integer asks answer 0 whatever the knob holds, with one log line for
  // the knob.
  EXPECT_EQ(comparison.outLines, (std::vector<std::string>{"enh_int=0", "enh_int=0"}));
  EXPECT_EQ(comparison.logLines.size(), 1u);
}

TEST(EnhancementGate, ReadsWantedNamesFromTheList) {
  struct Case {
    std::string list;
    std::string name;
    std::string answer;
  };
  // "all" lets every name through only when it is the whole list and in lower case; "all," just
  // lists a name "all". Commas, colons and blanks all separate names, empty entries are skipped,
  // and "fps" does not match "fps60".
  const Case cases[] = {
      {"all", "fps60", "true"},          {"ALL", "fps60", "false"},        {"all,", "fps60", "false"},
      {"all,", "all", "true"},           {"fps60:widescreen", "widescreen", "true"},
      {"fps60 widescreen", "fps60", "true"}, {"fps60,,widescreen", "depth", "false"},
      {"", "fps60", "false"},            {"fps", "fps60", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("list '" + c.list + "' name " + c.name);
    const ProbeRun run = runProbe({{"CORVANE_ENH", c.list}}, {"enh_named:" + c.name});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("enh_named"), c.answer);
  }
}

// A run-time set of CORVANE_ENH rebuilds the list, so "depth" turns on. A later switch to
// compare-reference turns it off again.
TEST(EnhancementGate, RebuildsTheListWhenTheKnobChanges) {
  const ProbeRun run =
      runProbe({{"CORVANE_ENH", "fps60"}}, {"enh_named:depth", "set:CORVANE_ENH=depth", "enh_named:depth",
                                            "set:CORVANE_DIAGNOSTIC_RUN=compare-reference", "enh_named:depth"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.outLines, (std::vector<std::string>{"enh_named=false", "set=true", "enh_named=true", "set=true",
                                                    "enh_named=false"}));
}

// A null name and an empty name are both refused, even with "all" in the list. Only one error line
// is written for the whole process, however many refusals follow.
TEST(EnhancementGate, RefusesAnEmptyNameWithOneErrorPerProcess) {
  const ProbeRun run = runProbe({{"CORVANE_ENH", "all"}}, {"gate:(null):1", "gate::1", "enh_named:(null)"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.outLines, (std::vector<std::string>{"gate=false", "gate=false", "enh_named=false"}));
  EXPECT_EQ(run.logLines, (std::vector<std::string>{"[cfg:error] enhancement gate called with an empty name; refused"}));
}

}  // namespace
