// golden_test.cpp: the golden-file runner. Each NAME.in in this folder is piped into
// the real binary on an in-memory embedded database (with the arguments of NAME.args,
// one a line, when present); its standard output must equal NAME.out byte for byte and
// its exit status NAME.rc. A mismatch leaves NAME.actual and NAME.diff in the working
// folder. QUARN_UPDATE_GOLDEN=1 rewrites NAME.out and NAME.rc instead; review the diff.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(QUARN_TEST_DIR) / "golden";

std::vector<std::string> goldenNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kGoldenDir, ec)) {
    if (entry.path().extension() == ".in") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> readArgs(const fs::path& file) {
  std::vector<std::string> args;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesExpectedOutput) {
  const std::string name = GetParam();
  const fs::path base = kGoldenDir / name;
  qtest::TempDir dir;
  qtest::ProcOptions options;
  options.input = qtest::readFileText(base.string() + ".in");
  options.env = qtest::hermeticEnv(dir);
  options.cwd = dir.path();
  // No password prompt: the password is given (empty) on the command line.
  std::vector<std::string> args{"-P", ""};
  for (const auto& a : readArgs(base.string() + ".args")) args.push_back(a);
  qtest::ProcResult r = qtest::runQuarn(args, options);
  ASSERT_FALSE(r.timedOut) << "quarn did not finish; output so far:\n" << r.out;

  const char* update = std::getenv("QUARN_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    writeText(base.string() + ".out", r.out);
    writeText(base.string() + ".rc", std::to_string(r.status) + "\n");
    return;
  }
  const std::string expected = qtest::readFileText(base.string() + ".out");
  const std::string rcText = qtest::readFileText(base.string() + ".rc");
  ASSERT_FALSE(rcText.empty()) << name << ".rc is missing (QUARN_UPDATE_GOLDEN=1 makes it)";
  const int expectedRc = std::stoi(rcText);
  if (r.out != expected) {
    const std::string actual = (fs::current_path() / (name + ".actual")).string();
    writeText(actual, r.out);
    qtest::ProcResult diff =
        qtest::runProgram("/usr/bin/diff", {"-u", base.string() + ".out", actual});
    writeText(fs::current_path() / (name + ".diff"), diff.out);
    ADD_FAILURE() << name << ": output differs (" << actual << "):\n" << diff.out;
  }
  EXPECT_EQ(r.status, expectedRc) << "stderr:\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, Golden, ::testing::ValuesIn(goldenNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string n = param.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

}  // namespace
