#pragma once
#include <string>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
// A unix socket bound at the path and closed again: the socket file stays,
// as one a server left behind, and opening it fails.
void makeSocket(const std::string& path);
// The names of the entries directly inside a directory, sorted.
std::vector<std::string> entryNames(const std::string& directory);

}  // namespace test_support
