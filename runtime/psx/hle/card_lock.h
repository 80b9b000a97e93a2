#pragma once
#include <memory>
#include <string>
#include <utility>

// The right to write one memory card file. Two running programs that each
// rewrite the whole file from their own image lose each other's saves, so
// the writer holds an exclusive lock on a sibling "<card>.lock" file (the
// card itself is replaced on every write, which would drop a lock taken on
// it). Machines of one process share the lock of a card.
class CardLock {
 public:
  // The lock, shared with every machine of this process that holds it
  // already; null with the reason when another process holds it or it
  // cannot be taken. `busy` tells the first case from the second.
  static std::shared_ptr<CardLock> acquire(const std::string& cardPath, bool& busy, std::string& error);

  ~CardLock();
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

 private:
  CardLock(std::string key, int fd) : key_(std::move(key)), fd_(fd) {}

  std::string key_;
  int fd_;
};
