// A child program for the disc search tests: the environment is read once
// per process, so each search runs in a process of its own.
//   disc_probe <title variable or -> <saved path or -> <reads> [refuse]
// Reads sector 16 that many times and prints "read ok" or "read failed" for
// each, then "failure <why>" when the disc did not open. With "refuse", the
// search's check prints each candidate as "candidate <origin>: <path>" and
// refuses it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/psx/cd/disc.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "refuse")) {
    std::fprintf(stderr, "usage: disc_probe <title variable or -> <saved path or -> <reads> [refuse]\n");
    return 2;
  }
  psx::cd::Disc disc;
  const std::string variable = argv[1];
  const std::string saved = argv[2];
  if (variable != "-") disc.setDiscEnvVar(argv[1]);
  if (saved != "-") disc.setSavedPath(saved);
  if (argc == 5) {
    disc.setCandidateCheck([](const psx::cd::DiscCandidate& candidate) {
      std::printf("candidate %s: %s\n", candidate.origin.c_str(), candidate.path.c_str());
      return false;
    });
  }
  std::uint8_t data[psx::cd::kSectorDataBytes];
  for (int i = std::atoi(argv[3]); i > 0; --i) std::printf("read %s\n", disc.readSector(16, data) ? "ok" : "failed");
  if (!disc.failure().empty()) std::printf("failure %s\n", disc.failure().c_str());
  return 0;
}
