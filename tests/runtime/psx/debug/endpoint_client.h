#pragma once
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include "tests/runtime/psx/debug/debug_machine.h"

// A client of the debug endpoint for the tests, and the verb table reached
// the two ways a developer reaches it: the endpoint and the prompt.
namespace debug_test {

inline constexpr std::uint32_t kLoopback = 0x7F000001;

// The server outlives every machine of the process, on its first port: the
// one port every test of the process uses.
std::uint16_t processPort();

struct Answer {
  std::string status;
  std::string body;
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Answer& answer);

struct Request {
  std::string method = "POST";
  std::string target = "/command";
  std::string body;
  std::vector<std::string> headers;  // "Host" is added unless one is given
};

std::string rawRequest(const Request& request, std::uint16_t port);
// Sends the request and reads until the server closes.
Answer exchange(std::uint32_t address, std::uint16_t port, const std::string& request);
// The same from a client thread while this thread serves the machine's
// debug server, as the game thread does between fields.
Answer serveExchange(Machine& machine, std::uint16_t port, const std::string& request);

enum class VerbRoute { kEndpoint, kPrompt };
std::string routeName(VerbRoute route);

// Runs one line through the route on the machine and answers its lines: the
// endpoint's body cut at its line feeds, or the prompt's logged lines.
// The endpoint is started on the process port by the first call.
Lines runVia(Machine& machine, VerbRoute route, std::string_view line);

// A machine run in a directory of its own, as a run is in its working
// directory, with every line sent by the route of the test's parameter.
class VerbTest : public testing::TestWithParam<VerbRoute> {
 protected:
  VerbTest();
  ~VerbTest() override;

  Lines run(std::string_view line) { return runVia(machine, GetParam(), line); }
  void expectAnswers(const std::vector<std::pair<std::string, Lines>>& cases);

  test_support::TempDir dir;
  Machine machine;
  Core& core = machine.core;

 private:
  std::filesystem::path previous_;
};

}  // namespace debug_test

// Each verb test runs through the endpoint and through the prompt.
#define INSTANTIATE_VERB_ROUTES(suite)                                                                 \
  INSTANTIATE_TEST_SUITE_P(Routes, suite,                                                              \
                           testing::Values(debug_test::VerbRoute::kEndpoint, debug_test::VerbRoute::kPrompt), \
                           [](const testing::TestParamInfo<debug_test::VerbRoute>& info) {            \
                             return debug_test::routeName(info.param);                                \
                           })
