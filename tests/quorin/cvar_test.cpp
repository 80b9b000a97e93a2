/*
 * Tests the CVar knobs: each Var keeps a value per Layer and reports the highest one present,
 * parsing text per its type through apply and leaving its layers unchanged when the text is
 * rejected. Registration is process-wide: register_var derives a knob's environment name from a
 * prefix or an alias, picks up waiting set_arg values and file values left by an unregistered knob
 * of the same name, and find, enumerate and the C functions read from that registry. The fixture
 * resets the registry around each test; death tests cover duplicate names and unknown C lookups,
 * and the environment read at static registration runs in a child probe process.
 */
#include "quorin/cvar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "quorin/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/child_process.h"

namespace {

using quorin::cvar::Layer;
using quorin::cvar::Var;
using test_support::ChildSpec;
using test_support::runChild;


// Registry state is process-wide; each test starts from an empty registry.
class CvarTest : public testing::Test {
 protected:
  // Resetting on both sides keeps a failing test's leftovers from reaching the next one.
  void SetUp() override { quorin::cvar::reset_for_test(); }
  void TearDown() override { quorin::cvar::reset_for_test(); }
};

// Bools are trimmed and case-insensitive; empty or blank text reads as false, while "2", "y" and
// "maybe" are rejected.
TEST_F(CvarTest, ParsesBools) {
  struct Case {
    std::string text;
    std::optional<bool> value;
  };
  const Case cases[] = {{"1", true},       {"on", true},   {" YES ", true}, {"True", true}, {"0", false},
                        {"no", false},     {"OFF", false}, {"false", false}, {"", false},   {"  ", false},
                        {"maybe", std::nullopt}, {"2", std::nullopt}, {"y", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The default is the opposite of the expected value, so a successful parse is a visible
    // change; rejected cases start at false.
    Var<bool> knob{"b", !c.value.value_or(true)};
    const bool parsed = knob.apply(c.text, Layer::kEnvironment);
    EXPECT_EQ(parsed, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(knob.get(), *c.value);
    }
    // A rejected text leaves the knob on its default layer.
    EXPECT_EQ(knob.layer(), parsed ? Layer::kEnvironment : Layer::kDefault);
  }
}

// Longs take C-style bases, 0x for hex and a leading 0 for octal, so "08" is rejected; trailing
// words and values beyond the long range are rejected too, while the exact limits parse.
TEST_F(CvarTest, ParsesLongs) {
  struct Case {
    std::string text;
    std::optional<long> value;
  };
  const Case cases[] = {{"0x1F", 31},         {"017", 15},          {" -3 ", -3},      {"42", 42},
                        {"08", std::nullopt}, {"12 word", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
                        {"9223372036854775807", LONG_MAX}, {"-9223372036854775808", LONG_MIN},
                        {"99999999999999999999", std::nullopt}, {"-99999999999999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Var<long> knob{"n", -1};
    EXPECT_EQ(knob.apply(c.text, Layer::kFile), c.value.has_value());
    // After a rejection the knob still reads its default of -1.
    EXPECT_EQ(knob.get(), c.value.value_or(-1));
  }
}

// effective_string prints the shortest form without trailing zeros ("3.0" as "3", "1e3" as
// "1000"); infinities and underflow to zero are accepted, overflow is rejected.
TEST_F(CvarTest, ParsesAndFormatsDoubles) {
  struct Case {
    std::string text;
    std::optional<std::string> formatted;
  };
  const Case cases[] = {{"1.50", "1.5"},       {"3.0", "3"},          {"0.0000001", "0.0000001"},
                        {"-2.25", "-2.25"},     {"1e3", "1000"},       {"0.1", "0.1"},
                        {"inf", "inf"},         {"-inf", "-inf"},      {"1e-400", "0"},
                        {"1e999", std::nullopt}, {"-1e999", std::nullopt}, {"1.5x", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Var<double> knob{"d", 0.5};
    EXPECT_EQ(knob.apply(c.text, Layer::kSet), c.formatted.has_value());
    // Rejected cases keep the default and print "0.5".
    EXPECT_EQ(knob.effective_string(), c.formatted.value_or("0.5"));
  }
}

// Text is trimmed of surrounding whitespace, and unlike longs an empty text is accepted as a
// value.
TEST_F(CvarTest, TextKnobsKeepTrimmedText) {
  Var<std::string> knob{"t", "fallback"};
  EXPECT_TRUE(knob.apply("  some value\t", Layer::kFile));
  EXPECT_EQ(knob.get(), "some value");
  // The empty environment value is present, so it outranks the file layer's text.
  EXPECT_TRUE(knob.apply("", Layer::kEnvironment));
  EXPECT_EQ(knob.get(), "");
  EXPECT_EQ(knob.layer_string(Layer::kFile), "some value");
  // A layer with no value reports an empty string.
  EXPECT_EQ(knob.layer_string(Layer::kSet), "");
}

// Calls are made out of order to show precedence is by layer, not by call order: Set over
// Environment over File over Default.
TEST_F(CvarTest, HighestPresentLayerWins) {
  Var<long> knob{"layers", 1};
  EXPECT_EQ(knob.layer(), Layer::kDefault);
  knob.set(2, Layer::kFile);
  knob.set(4, Layer::kSet);
  knob.set(3, Layer::kEnvironment);
  EXPECT_EQ(knob.get(), 4);
  knob.clear(Layer::kSet);
  EXPECT_EQ(knob.get(), 3);
  knob.clear(Layer::kEnvironment);
  EXPECT_EQ(knob.get(), 2);
  EXPECT_EQ(knob.layer(), Layer::kFile);
  knob.clear(Layer::kFile);
  // Clearing the default layer has no effect.
  knob.clear(Layer::kDefault);  // the default always holds
  EXPECT_EQ(knob.get(), 1);
  EXPECT_TRUE(knob.has(Layer::kDefault));
}

// The environment name is fixed at registration: plain registers before the prefix and keeps its
// name, dotted registers after it and becomes uppercased with '-' and '.' turned into '_', and an
// alias replaces the derivation.
TEST_F(CvarTest, RegistrationDerivesEnvironmentNames) {
  Var<bool> plain{"CORVANE_NOPACE", false};
  Var<bool> dotted{"gpu-dump.at", false};
  Var<bool> aliased{"fullscreen", false, {.env_name = "CORVANE_FULLSCREEN"}};
  quorin::cvar::register_var(plain);
  quorin::cvar::register_var(aliased);
  quorin::cvar::set_prefix("APP_");
  quorin::cvar::register_var(dotted);
  EXPECT_EQ(plain.env_name(), "CORVANE_NOPACE");
  EXPECT_EQ(aliased.env_name(), "CORVANE_FULLSCREEN");
  EXPECT_EQ(dotted.env_name(), "APP_GPU_DUMP_AT");
  EXPECT_EQ(quorin::cvar::find("fullscreen"), &aliased);
  EXPECT_EQ(quorin::cvar::find("absent"), nullptr);
  std::vector<std::string> names;
  // enumerate's order is not relied on, so the names are sorted before comparing.
  quorin::cvar::enumerate([&](quorin::cvar::VarBase& var) { names.push_back(var.name()); });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CORVANE_NOPACE", "fullscreen", "gpu-dump.at"}));
}

// A set_arg for a name not yet registered waits until a knob of that name registers and then lands
// on the Set layer, above the environment value, which is still read and kept.
TEST_F(CvarTest, SetArgWaitsForItsKnobAndBeatsTheEnvironment) {
  setenv("QUORIN_TEST_SETARG", "5", 1);
  quorin::cvar::set_arg("QUORIN_TEST_SETARG", "6");
  quorin::cvar::set_arg("QUORIN_TEST_SETARG", "7");  // a later value replaces the waiting one
  Var<long> knob{"QUORIN_TEST_SETARG", 0};
  quorin::cvar::register_var(knob);
  EXPECT_EQ(knob.get(), 7);
  EXPECT_EQ(knob.layer(), Layer::kSet);
  EXPECT_EQ(knob.layer_string(Layer::kEnvironment), "5");
  // Once the knob is registered, set_arg applies at once.
  quorin::cvar::set_arg("QUORIN_TEST_SETARG", "8");
  EXPECT_EQ(knob.get(), 8);
}

// set_arg text that fails to parse logs one warning naming the source, text and knob, and the file
// layer's 4 stays in effect.
TEST_F(CvarTest, UnparsableValuesWarnAndKeepLowerLayers) {
  test_support::LogCapture warnings;
  Var<long> knob{"count", 3};
  quorin::cvar::register_var(knob);
  knob.set(4, Layer::kFile);
  quorin::cvar::set_arg("count", "many");
  EXPECT_EQ(knob.get(), 4);
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.bodies()[0], "[cvar:warn] --set: \"many\" is not a valid value for count; ignored");
}

// Unregistering keeps the file-layer value under the name, and the next knob registered with that
// name takes it on its file layer.
TEST_F(CvarTest, UnregisteredFileValueReturnsOnRegistration) {
  Var<long> first{"kept", 0};
  quorin::cvar::register_var(first);
  first.set(9, Layer::kFile);
  quorin::cvar::unregister_var(first);
  EXPECT_FALSE(first.registered());
  EXPECT_EQ(quorin::cvar::find("kept"), nullptr);
  Var<long> second{"kept", 0};
  quorin::cvar::register_var(second);
  EXPECT_EQ(second.get(), 9);
  EXPECT_EQ(second.layer(), Layer::kFile);
}

// A C lookup whose type does not match the knob returns the caller's fallback, as with -4 and
// false for the text knob.
TEST_F(CvarTest, CInterfaceReadsEffectiveValues) {
  Var<bool> flag{"c-flag", true};
  Var<long> number{"c-number", 12};
  Var<std::string> text{"c-text", "hello"};
  for (quorin::cvar::VarBase* var : std::initializer_list<quorin::cvar::VarBase*>{&flag, &number, &text}) {
    quorin::cvar::register_var(*var);
  }
  EXPECT_TRUE(quorin_cvar_flag("c-flag", false));
  EXPECT_EQ(quorin_cvar_number("c-number", 0), 12);
  EXPECT_EQ(quorin_cvar_number("c-text", -4), -4);
  EXPECT_FALSE(quorin_cvar_flag("c-text", false));
  EXPECT_STREQ(quorin_cvar_text("c-text"), "hello");
}

using CvarDeathTest = CvarTest;

// Registering the same object again does nothing; a different object with a taken name aborts with
// an error log.
TEST_F(CvarDeathTest, TwoKnobsOfOneNameAbort) {
  Var<bool> first{"twin", false};
  Var<bool> second{"twin", false};
  quorin::cvar::register_var(first);
  quorin::cvar::register_var(first);  // the same knob again is fine
  EXPECT_DEATH(quorin::cvar::register_var(second), "\\[cvar:error\\] two CVars are both named 'twin'");
}

TEST_F(CvarDeathTest, CInterfaceAbortsOnUnknownNames) {
  EXPECT_DEATH(quorin_cvar_text("nobody"), "'nobody' is not a registered CVar");
  // A null name is reported as "(null)".
  EXPECT_DEATH(quorin_cvar_flag(nullptr, false), "'\\(null\\)' is not a registered CVar");
}

// The environment layer is read when a static knob registers, so these run
// in a child process with the environment under test.
TEST(CvarStaticKnobs, ReadEnvironmentAtRegistration) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
    std::string warning;
  };
  const Case cases[] = {
      {{},
       "probe-flag=false layer=0 env=PROBE_FLAG\nPROBE_COUNT=7 layer=0 env=PROBE_COUNT\n"
       "probe.scale=1 layer=0 env=PROBE_SCALE\nprobe_label=none layer=0 env=PROBE_LABEL_ALIAS\n"
       "probe-once=false layer=0 env=PROBE_ONCE\n",
       ""},
      {{{"PROBE_FLAG", " YES "}, {"PROBE_COUNT", "0x1F"}, {"PROBE_SCALE", "1.50"}, {"PROBE_LABEL_ALIAS", " hi "}},
       "probe-flag=true layer=2 env=PROBE_FLAG\nPROBE_COUNT=31 layer=2 env=PROBE_COUNT\n"
       "probe.scale=1.5 layer=2 env=PROBE_SCALE\nprobe_label=hi layer=2 env=PROBE_LABEL_ALIAS\n"
       "probe-once=false layer=0 env=PROBE_ONCE\n",
       ""},
      {{{"PROBE_FLAG", "maybe"}},
       "probe-flag=false layer=0 env=PROBE_FLAG\n",
       "[cvar:warn] PROBE_FLAG: \"maybe\" is not a valid value for probe-flag; ignored\n"},
      {{{"PROBE_FLAG", ""}, {"PROBE_LABEL_ALIAS", ""}, {"PROBE_COUNT", ""}},
       "probe-flag=false layer=2 env=PROBE_FLAG\nPROBE_COUNT=7 layer=0 env=PROBE_COUNT\n",
       "[cvar:warn] PROBE_COUNT: \"\" is not a valid value for PROBE_COUNT; ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ChildSpec spec;
    spec.program = QUORIN_PROBE;
    spec.args = {"knobs"};
    // The probe's variables are removed from the inherited environment so only the case's env
    // applies.
    spec.unset = {"PROBE_FLAG", "PROBE_COUNT", "PROBE_SCALE", "PROBE_LABEL_ALIAS", "PROBE_ONCE", "CORVANE_LOG_FILE"};
    spec.env = c.env;
    const auto result = runChild(spec);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Only the lines the case names are compared; the rest keep their defaults.
    for (const std::string& line : test_support::lines(c.expected)) {
      // Matching with the trailing newline keeps a line from passing as the prefix of a longer
      // one.
      EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << "\nin\n" << result.out;
    }
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
    }
  }
}

}  // namespace
