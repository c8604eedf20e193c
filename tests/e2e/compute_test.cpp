// compute_test.cpp: compute clauses through the real binary over the embedded database:
// groups with their compute rows, a grand total with two aggregates, the headings again
// after a compute row, the regular-row count, a narrow line width that wraps, and a failing
// clause reported as a server message between good statements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string chars(std::size_t n, char c) { return std::string(n, c); }

// name char(10) (print width 10) and qty int (4 bytes, print width 11); three rows.
const std::string kTable =
    "create table t (name char(10), qty int)\ngo\n"
    "insert into t values ('apple', 3)\ngo\n"
    "insert into t values ('pear', 5)\ngo\n"
    "insert into t values ('apple', 4)\ngo\n";
const std::string kTableOut = "(1 row affected)\n(1 row affected)\n(1 row affected)\n";
const std::string kQuery =
    "select name, qty from t order by name, qty\n"
    "compute sum(qty) by name compute sum(qty), count(name)\ngo\n";

// Prompts off (-n), then `extra` options.
qtest::ProcResult runQuiet(const std::string& input, const char* extra = nullptr) {
  qtest::SessionScene scene;
  std::vector<std::string> args{"-n"};
  if (extra != nullptr) args.emplace_back(extra);
  return scene.run(input, args);
}

// Line width 80: qty starts at position 12 after name's 10 positions and two separators.
TEST(ComputeE2e, GroupsAndGrandTotalAtLineWidth80) {
  const std::string heads = " name" + blanks(6) + " qty" + blanks(8) + " \n" + " " +
                            chars(10, '-') + " " + chars(11, '-') + " \n";
  auto row = [](const std::string& name, const std::string& qty) {
    return " " + name + blanks(10 - name.size()) + " " + blanks(11 - qty.size()) + qty + " \n";
  };
  // sum under qty: heading and underline after a blank and 11 lead-in blanks, the value
  // after the 11 lead-in blanks and its separator.
  auto sumUnderQty = [](char line, const std::string& value) {
    return blanks(12) + "sum" + blanks(8) + "\n" + blanks(12) + chars(11, line) + "\n" +
           blanks(12) + blanks(11 - value.size()) + value + "\n";
  };
  // count under name: W is 11 (the count's width beats name's 10), then the blanks that
  // stand for qty (12 positions).
  const std::string countUnderName = " count" + blanks(6) + blanks(12) + "\n" + " " +
                                     chars(11, '=') + blanks(12) + "\n" + " " + blanks(10) + "3" +
                                     blanks(12) + "\n";
  const std::string expected = heads + row("apple", "3") + row("apple", "4") +
                               sumUnderQty('-', "7") + "\n" + heads + row("pear", "5") +
                               sumUnderQty('-', "5") + sumUnderQty('=', "12") + countUnderName +
                               "\n(3 rows affected)\n";
  qtest::ProcResult r = runQuiet(kTable + kQuery);
  EXPECT_EQ(r.out, kTableOut + expected);
  EXPECT_EQ(r.status, 0);
}

// Line width 20: qty (11) no longer fits after name (11 + 11 + 1 > 20), so it and every
// compute line under it continue after a tab.
TEST(ComputeE2e, NarrowLineWidthWraps) {
  const std::string heads = " name" + blanks(6) + "\n\t qty" + blanks(8) + " \n" + " " +
                            chars(10, '-') + " \n\t" + chars(11, '-') + " \n";
  auto row = [](const std::string& name, const std::string& qty) {
    return " " + name + blanks(10 - name.size()) + "\n\t " + blanks(11 - qty.size()) + qty + " \n";
  };
  auto sumUnderQty = [](char line, const std::string& value) {
    return blanks(12) + "\n\tsum" + blanks(8) + "\n" + blanks(12) + "\n\t" + chars(11, line) +
           "\n" + blanks(11) + "\n\t " + blanks(11 - value.size()) + value + "\n";
  };
  // count under name fits on the first line; the blanks for qty go after a tab: 8 for the
  // tab and 12 for qty.
  const std::string countUnderName = " count" + blanks(6) + "\n\t" + blanks(20) + "\n" + " " +
                                     chars(11, '=') + "\n\t" + blanks(20) + "\n" + " " +
                                     blanks(10) + "3" + "\n\t" + blanks(20) + "\n";
  const std::string expected = heads + row("apple", "3") + row("apple", "4") +
                               sumUnderQty('-', "7") + "\n" + heads + row("pear", "5") +
                               sumUnderQty('-', "5") + sumUnderQty('=', "12") + countUnderName +
                               "\n(3 rows affected)\n";
  qtest::ProcResult r = runQuiet(kTable + kQuery, "-w20");
  EXPECT_EQ(r.out, kTableOut + expected);
  EXPECT_EQ(r.status, 0);
}

// min and max keep name's type: left-aligned in its 10 positions; a sum over no non-NULL
// value prints NULL right-aligned.
TEST(ComputeE2e, CharacterMinMaxAndNullSum) {
  const std::string input = kTable + "insert into t values ('fig', null)\ngo\n" +
                            "select name, qty from t where qty is null compute min(name), "
                            "max(name), sum(qty)\ngo\n";
  const std::string expected =
      "(1 row affected)\n"
      " name" +
      blanks(6) + " qty" + blanks(8) + " \n" + " " + chars(10, '-') + " " + chars(11, '-') + " \n" +
      " fig" + blanks(7) + " " + blanks(7) + "NULL" + " \n" + " min" + blanks(7) + blanks(12) +
      "\n" + " " + chars(10, '=') + blanks(12) + "\n" + " fig" + blanks(7) + blanks(12) + "\n" +
      " max" + blanks(7) + blanks(12) + "\n" + " " + chars(10, '=') + blanks(12) + "\n" + " fig" +
      blanks(7) + blanks(12) + "\n" + blanks(12) + "sum" + blanks(8) + "\n" + blanks(12) +
      chars(11, '=') + "\n" + blanks(12) + blanks(7) + "NULL\n" + "\n(1 row affected)\n";
  qtest::ProcResult r = runQuiet(input);
  EXPECT_EQ(r.out, kTableOut + expected);
}

TEST(ComputeE2e, FailingClauseIsAServerMessage) {
  const std::string input = kTable +
                            "select name from t compute sum(price);\n"
                            "select count(*) as n from t\ngo\n";
  const std::string expected =
      "Msg 10122, Level 16, State 1:\n"
      "Column 'price' of a compute clause is not in the select list.\n"
      " n" +
      blanks(10) + " \n" + " " + chars(11, '-') + " \n" + blanks(11) + "3 \n" +
      "\n(1 row affected)\n";
  qtest::ProcResult r = runQuiet(input);
  EXPECT_EQ(r.out, kTableOut + expected);
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// A table and a column named compute are names, not the start of a clause.
TEST(ComputeE2e, ComputeAsANameOutsideAClause) {
  qtest::ProcResult r = runQuiet(
      "create table compute (compute int)\ngo\n"
      "insert into compute values (1)\ngo\n"
      "select compute from (select compute from compute) s\ngo\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(1 row affected)\n"
            " compute     \n ----------- \n           1 \n\n(1 row affected)\n");
}

}  // namespace
