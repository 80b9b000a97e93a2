/*
 * Tests the debugger prompt that a run consults before each step: which frames it lets run, when
 * it prompts again, how it parses its verbs, and how it reads lines from standard input. Script
 * feeds canned lines through the prompt's line-source callback, while PipedStdin swaps a real pipe
 * onto standard input for the readStdinLine tests. Each test reads what the prompt printed from a
 * ChannelLog that is opened before the first call to the prompt.
 */
#include "runtime/psx/debug/repl.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "tests/runtime/psx/debug/debug_machine.h"

namespace {

using core_test::ChannelLog;
using debug_test::Lines;
using debug_test::Machine;

// Hands out the script's lines as standard input would, and counts reads.
struct Script {
  explicit Script(std::vector<std::string> lines) : lines(lines.begin(), lines.end()) {}
  Repl::LineSource source() {
    // The lambda captures this, so the Script must outlive every source it hands out. Each call
    // counts as a read, even after the lines run out. snprintf cuts a line too long for the buffer
    // and still ends it with a null.
    return [this](std::span<char> buffer) {
      ++reads;
      if (lines.empty()) return false;
      const std::string line = lines.front() + "\n";
      lines.pop_front();
      std::snprintf(buffer.data(), buffer.size(), "%s", line.c_str());
      return true;
    };
  }
  std::deque<std::string> lines;
  int reads = 0;
};

class ReplTest : public testing::Test {
 protected:
  // Puts 0x11 at guest address 0x80100000 so the "r 80100000 1" command has a known byte to print.
  ReplTest() { machine.core.mem_w32(0x80100000, 0x11, psx::cpu::ExecutableWriteSource::kNative); }

  Machine machine;
  Repl repl;
};

TEST_F(ReplTest, RunsTheFieldsAskedThenPromptsAgain) {
  struct Case {
    std::vector<std::string> script;
    int steps;
    std::vector<bool> answers;
    Lines log;
  };
  // Each case gives the lines typed, how many frames to ask about (frame i for call i), the answer
  // expected for each frame, and the prompt's log. For example, "run 3" at frame 0 lets frames 0
  // to 2 run unasked and prompts again at frame 3, where "end" answers false. "run 0" prompts
  // again at the same frame, blank lines are read silently, and a script that has run dry answers
  // false at every frame while still printing its ready line.
  const Case cases[] = {
      {{"run 3", "end"}, 4, {true, true, true, false}, {"[repl] frame=0 ready", "[repl] frame=3 ready"}},
      {{"run 0", "step"}, 1, {true}, {"[repl] frame=0 ready", "[repl] frame=0 ready"}},
      {{"run", "run x", "step 0", "q"}, 2, {true, false},
       {"[repl] frame=0 ready", "[repl] ? run", "[repl] ? run", "[repl] frame=1 ready"}},
      {{"step x", "step 4", "quit"}, 6, {true, true, true, true, true, false},
       {"[repl] frame=0 ready", "[repl] frame=1 ready", "[repl] frame=5 ready"}},
      {{"", "  \t", "end"}, 1, {false}, {"[repl] frame=0 ready"}},
      {{}, 2, {false, false}, {"[repl] frame=0 ready", "[repl] frame=1 ready"}},
      {{"r 80100000 1", "R", "step"}, 1, {true},
       {"[repl] frame=0 ready", "[repl] 80100000: 11", "[repl] ? R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("script {}", fmt::join(c.script, " / ")));
    // A fresh Repl per case keeps a run count left by one case from deciding the next.
    Repl fresh;
    Script script(c.script);
    ChannelLog log("");
    std::vector<bool> answers;
    for (int i = 0; i < c.steps; ++i) answers.push_back(fresh.beforeStep(machine.core, i, script.source()));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(log.take(), c.log);
  }
}

TEST_F(ReplTest, PromptRequestCutsTheRunShortOnce) {
  // "run 5" would let frames 0 to 4 run unasked. requestPrompt followed by afterStep makes the
  // next beforeStep prompt at frame 2, where "step" grants one frame, so frame 3 prompts again and
  // "end" stops the run.
  Script script({"run 5", "step", "end"});
  ChannelLog log("");
  EXPECT_TRUE(repl.beforeStep(machine.core, 0, script.source()));
  repl.afterStep();
  EXPECT_TRUE(repl.beforeStep(machine.core, 1, script.source())) << "no request: the run goes on";
  repl.requestPrompt();
  repl.afterStep();
  EXPECT_TRUE(repl.beforeStep(machine.core, 2, script.source()));
  repl.afterStep();
  EXPECT_FALSE(repl.beforeStep(machine.core, 3, script.source())) << "the request is consumed by one step";
  EXPECT_EQ(log.take(), (Lines{"[repl] frame=0 ready", "[repl] frame=2 ready", "[repl] frame=3 ready"}));
}

TEST_F(ReplTest, ReadAnswersTheDecision) {
  struct Case {
    std::string line;
    std::int64_t answer;
  };
  // read answers -1 for quit and q, -2 for end, and a frame count otherwise, with a bare step
  // worth 1. 4294967295, the largest 32-bit unsigned value, is still accepted as a count.
  const Case cases[] = {{"q", -1},     {"quit", -1},    {"end", -2},
                        {"run 7", 7},   {"step", 1},     {"step 3", 3},
                        {"step 4294967295", 4294967295}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Script script({c.line});
    EXPECT_EQ(repl.read(machine.core, 9, script.source()), c.answer);
    // A valid verb ends the prompt without asking for another line, so each case costs exactly one
    // read.
    EXPECT_EQ(script.reads, 1);
  }
}

// A count step cannot take is answered with its usage and the prompt reads
// the next line: no field runs for it.
TEST_F(ReplTest, StepRefusesACountItCannotTake) {
  // Signs, 2^32, trailing letters, decimals and hex prefixes all fail as counts. Each costs one
  // read and one usage line, and read then answers the following "step 2".
  for (const char* count : {"-1", "-0", "+2", "4294967296", "5x", "2.5", "0x10"}) {
    SCOPED_TRACE(count);
    Script script({fmt::format("step {}", count), "step 2"});
    ChannelLog log("");
    EXPECT_EQ(repl.read(machine.core, 4, script.source()), 2);
    EXPECT_EQ(script.reads, 2);
    EXPECT_EQ(log.take(), (Lines{"[repl] frame=4 ready", "[repl] usage: step [n]"}));
  }
}

TEST_F(ReplTest, HelpListsThePromptsOwnVerbsFirst) {
  Script script({"help", "q"});
  ChannelLog log("");
  EXPECT_EQ(repl.read(machine.core, 0, script.source()), -1);
  // lines[0] is the ready line printed before help, so the listing starts at lines[1], with each
  // verb padded to a 40-column field.
  const Lines lines = log.take();
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[1], fmt::format("[repl]   {:<40} {}", "run <n>", "run n frames, then prompt again"));
  EXPECT_EQ(lines[3], fmt::format("[repl]   {:<40} {}", "quit | q", "end the run (as end does)"));
  EXPECT_EQ(lines[6], fmt::format("[repl]   {:<40} {}", "r <hex> [n]",
                                  "read n bytes of guest RAM (default 16, at most 256)"));
}

// Standard input replaced by a pipe holding the script, for the test's life.
class PipedStdin {
 public:
  // The saved descriptor keeps the real standard input for the destructor. The whole text is
  // written before anything reads, so it has to fit in the pipe's buffer. Closing the write end
  // lets the reader see end of file after the text, and clearerr drops an end-of-file flag stdin
  // may carry from earlier tests.
  explicit PipedStdin(const std::string& text) : saved_(dup(STDIN_FILENO)) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    clearerr(stdin);
  }
  ~PipedStdin() {
    // Restores the original descriptor and clears the stream's flags again, since reading this
    // pipe to its end leaves stdin at end of file.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_;
};

TEST_F(ReplTest, ReadsStandardInputInPiecesOfTheBuffer) {
  const std::string longLine(300, 'a');
  PipedStdin input("r 80100000 1\n" + longLine + "\nend\n");
  // A 256-byte buffer holds 255 characters plus the null. The 300-character line therefore arrives
  // as 255 characters, then the remaining 45 with the newline, each piece returned as a line of
  // its own.
  std::array<char, 256> buffer{};
  Lines lines;
  while (Repl::readStdinLine(buffer)) lines.emplace_back(buffer.data());
  EXPECT_EQ(lines, (Lines{"r 80100000 1\n", std::string(255, 'a'), std::string(45, 'a') + "\n", "end\n"}));
}

TEST_F(ReplTest, DrivenFromAPipeUntilItCloses) {
  PipedStdin input("r 80100000 1\nstep 2\n");
  ChannelLog log("");
  std::vector<bool> answers;
  // Frame 0 prompts, prints the byte and takes "step 2" for frames 0 and 1. Frame 2 prompts again,
  // finds the pipe closed and answers false.
  for (std::uint64_t frame = 0; frame < 3; ++frame) {
    answers.push_back(repl.beforeStep(machine.core, frame, Repl::readStdinLine));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(log.take(),
            (Lines{"[repl] frame=0 ready", "[repl] 80100000: 11", "[repl] frame=2 ready"}));
}

}  // namespace
