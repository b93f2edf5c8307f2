// Runs the l1-node executable and captures what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace l1::cli::testing {

struct CommandOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps the text in single quotes and writes each quote inside as '\'' so the shell sees it
// literally; it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each run gets its own mkdtemp folder, with stdout and stderr sent to files and stdin read from
// /dev/null. Status is -1 when the program did not exit normally, for example after a signal. The
// folder is removed after both files are read.
inline CommandOutput run_program(const std::string& exe, const std::vector<std::string>& args) {
  char dir[] = "/tmp/l1-cli-test-XXXXXX";
  std::string base = mkdtemp(dir);
  std::string cmd = shell_quote(exe);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " >" + base + "/out 2>" + base + "/err </dev/null";
  int raw = std::system(cmd.c_str());
  CommandOutput r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(base + "/out");
  r.err = slurp(base + "/err");
  std::system(("rm -rf " + shell_quote(base)).c_str());
  return r;
}

inline CommandOutput run_node(const std::vector<std::string>& args) { return run_program(L1_NODE_EXE, args); }

}  // namespace l1::cli::testing
