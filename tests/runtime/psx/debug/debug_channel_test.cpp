/*
 * Exercises the handoff between client threads that submit a command line with a deadline and a
 * game side that polls take() and answers with finish() by sequence number. The tests cover a
 * plain answer, a command withdrawn because nobody took it, and finish calls for a sequence whose
 * client already gave up. They also cover a second client waiting on a busy channel, single-owner
 * claim and release, and listen refusing a port another socket holds.
 */
#include "runtime/psx/debug/debug_channel.h"

#include "runtime/psx/debug/dbg_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The text submit answers once its deadline passes, held as a std::string so comparisons with an
// answer's text go by content.
const std::string kTimedOut(DebugChannel::kTimedOut);

// The game thread's side, in the test's thread: the next command handed over.
DebugChannel::Taken takeWithin(DebugChannel& channel, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls take() every millisecond until the limit; take() answers empty while nothing has been
  // handed over.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<DebugChannel::Taken> taken = channel.take()) return *taken;
    std::this_thread::sleep_for(1ms);
  }
  // On timeout the failure is recorded without aborting and a default Taken comes back, so the
  // test goes on to report its other expectations.
  ADD_FAILURE() << "nothing was handed over";
  return {};
}

TEST(DebugChannel, AnswersTheCommandItHandedOver) {
  DebugChannel channel;
  // submit blocks until answered or past its deadline, so it runs on another thread while this one
  // plays the game side.
  auto client = std::async(std::launch::async, [&] { return channel.submit("regs", 2000ms); });
  const DebugChannel::Taken taken = takeWithin(channel, 2000ms);
  EXPECT_EQ(taken.line, "regs");
  EXPECT_FALSE(channel.take()) << "a command is taken once";
  // Finishing with the taken sequence is what releases the blocked client.get() below.
  channel.finish(taken.sequence, "? regs\n", CommandOutcome::kUnknownVerb);
  const DebugChannel::Answer answer = client.get();
  EXPECT_EQ(answer.text, "? regs\n");
  EXPECT_EQ(answer.outcome, CommandOutcome::kUnknownVerb);
  EXPECT_FALSE(channel.take());
}

TEST(DebugChannel, WithdrawsACommandNobodyTook) {
  DebugChannel channel;
  // Nothing takes the command, so submit lapses after 50 ms with the timed-out text.
  EXPECT_EQ(channel.submit("regs", 50ms).text, kTimedOut);
  EXPECT_FALSE(channel.take()) << "a withdrawn command never runs";
}

// A client gives up while the game thread runs its command; a second client
// hands a new one over before the first finishes.
TEST(DebugChannel, LateAnswerNeitherAnswersNorDropsTheNextCommand) {
  DebugChannel channel;
  auto first = std::async(std::launch::async, [&] { return channel.submit("slow", 100ms); });
  const DebugChannel::Taken slow = takeWithin(channel, 2000ms);
  EXPECT_EQ(first.get().outcome, CommandOutcome::kTimedOut);

  auto second = std::async(std::launch::async, [&] { return channel.submit("next", 3000ms); });
  std::this_thread::sleep_for(200ms);  // the second command is handed over, not yet taken
  // A finish for the abandoned sequence must neither answer the second client nor drop its pending
  // command, which the take below still finds.
  channel.finish(slow.sequence, "slow answer\n", CommandOutcome::kAnswered);
  const DebugChannel::Taken next = takeWithin(channel, 2000ms);
  EXPECT_EQ(next.line, "next");
  EXPECT_NE(next.sequence, slow.sequence);
  // Repeated after the next command was taken, the stale finish is still ignored.
  channel.finish(slow.sequence, "slow answer again\n", CommandOutcome::kAnswered);
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "still waiting for its own answer";
  channel.finish(next.sequence, "next answer\n", CommandOutcome::kAnswered);
  EXPECT_EQ(second.get().text, "next answer\n");
}

TEST(DebugChannel, ClientWaitsForABusyChannelWithinItsOwnDeadline) {
  DebugChannel channel;
  auto first = std::async(std::launch::async, [&] { return channel.submit("long", 2000ms); });
  const DebugChannel::Taken running = takeWithin(channel, 2000ms);
  // This submit waits for the running command to finish and gives up at its own 100 ms deadline.
  auto second = std::async(std::launch::async, [&] { return channel.submit("queued", 100ms); });
  EXPECT_EQ(second.get().text, kTimedOut);
  EXPECT_FALSE(channel.take()) << "the queued command was never handed over";
  channel.finish(running.sequence, "done\n", CommandOutcome::kAnswered);
  EXPECT_EQ(first.get().text, "done\n");
}

TEST(DebugChannel, OneOwnerAtATime) {
  DebugChannel channel;
  DbgServer serverA;
  DbgServer serverB;
  DbgServer* a = &serverA;
  DbgServer* b = &serverB;
  EXPECT_TRUE(channel.claim(a));
  // Claiming again as the owner succeeds; another server is refused, and that server's release
  // leaves the owner in place.
  EXPECT_TRUE(channel.claim(a));
  EXPECT_FALSE(channel.claim(b));
  channel.release(b);
  EXPECT_TRUE(channel.owns(a));
  channel.release(a);
  EXPECT_TRUE(channel.claim(b));
}

// A port another program holds must not pass for a listening endpoint, and
// a later start does not try again.
TEST(DebugChannel, PortInUseIsNotListening) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left zero, so bind picks a free port, which getsockname reads back.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  DebugChannel channel;
  EXPECT_FALSE(channel.listen(port));
  EXPECT_EQ(channel.port(), 0);
  close(holder);
  EXPECT_FALSE(channel.listen(port));
}

}  // namespace
