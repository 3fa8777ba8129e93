// The shared module exports exactly the external names listed in the
// *.names files beside this test: nothing more (no C++-mangled or internal
// name leaks out) and nothing less.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>

// The umbrella header compiles as C++17 here (and as C11 in c_host.c).
#include "spatsa.h"

namespace {

std::set<std::string> expected_names() {
  std::set<std::string> names;
  const std::string dir = std::string(SPATSA_TEST_DIR) + "/exports";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    std::string file = entry->d_name;
    if (file.size() < 6 || file.compare(file.size() - 6, 6, ".names") != 0) continue;
    std::ifstream in(dir + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
      auto end = line.find_first_of(" \t#\r");
      std::string name = line.substr(0, end);
      if (!name.empty()) names.insert(name);
    }
  }
  closedir(d);
  return names;
}

// Defined, exported symbols of the dynamic symbol table, as nm reads them.
std::set<std::string> exported_names(bool* ok) {
  std::set<std::string> names;
  std::string command =
      std::string("nm -D --defined-only --format=posix '") + SPATSA_LIBRARY_PATH + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  *ok = pipe != nullptr;
  if (pipe == nullptr) return names;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    std::string name = line.substr(0, line.find(' '));
    std::string type = line.size() > name.size() + 1 ? line.substr(name.size() + 1, 1) : "";
    // Absolute symbols (A) are the linker's own markers, not code or data.
    if (!name.empty() && type != "A") names.insert(name);
  }
  *ok = pclose(pipe) == 0;
  return names;
}

TEST(Exports, ExactlyTheExternalNames) {
  const std::set<std::string> expected = expected_names();
  ASSERT_FALSE(expected.empty()) << "no *.names lists found";
  bool ok = false;
  const std::set<std::string> exported = exported_names(&ok);
  ASSERT_TRUE(ok) << "nm could not read " << SPATSA_LIBRARY_PATH;
  ASSERT_FALSE(exported.empty());
  for (const std::string& name : exported)
    EXPECT_TRUE(expected.count(name)) << "exported but not an external name: " << name;
  for (const std::string& name : expected)
    EXPECT_TRUE(exported.count(name)) << "external name missing from the module: " << name;
}

}  // namespace
