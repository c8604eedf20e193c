// compute_scan_test.cpp: finding, parsing and stripping compute clauses in one statement:
// the clause grammar, what the engine is sent, "compute" in strings, comments, quoted
// names and subqueries left alone, and the syntax errors.
#include "compute/compute_scan.h"

#include <gtest/gtest.h>

#include "compute/compute_messages.h"

namespace {

using vtlib::ComputeScan;
using vtlib::Dialect;

// The parsed clauses as text: "sum(qty) by name; count(1)".
std::string describe(const ComputeScan& scan) {
  // An unset by-list adds no "by" part, so a grand total reads as the bare aggregates, and clauses
  // are joined with "; " in the order the scan stored them.
  std::string out;
  for (const vtlib::ComputeClause& clause : scan.clauses) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < clause.aggregates.size(); ++i) {
      const auto& agg = clause.aggregates[i];
      // The last arm has no test of its own: an op other than count, sum, avg or min prints as
      // "max", so an unexpected op code shows up here under that word.
      const char* word = agg.op == VTAOPCNT   ? "count"
                         : agg.op == VTAOPSUM ? "sum"
                         : agg.op == VTAOPAVG ? "avg"
                         : agg.op == VTAOPMIN ? "min"
                                              : "max";
      // Double quotes mark a quoted column whichever quoting form the statement used, so min([x])
      // reads as min("x"). A "#" marks a column given by number: sum(2) has name "2" and a
      // position above 0, and prints as sum(2#).
      out += (i > 0 ? ", " : "") + std::string(word) + "(" +
             (agg.column.quoted ? "\"" + agg.column.name + "\"" : agg.column.name) +
             (agg.column.position > 0 ? "#" : "") + ")";
    }
    for (std::size_t i = 0; i < clause.by.size(); ++i) {
      out += (i == 0 ? " by " : ", ") + clause.by[i].name + (clause.by[i].position > 0 ? "#" : "");
    }
  }
  return out;
}

// The statement sent must match to the character: blanks or a newline before the first clause are
// cut, and so is everything after it, such as the trailing comment in the sum(a) case. A qualified
// name keeps its last part only, so t.qty is compared as qty. Aggregate words match in any case.
TEST(ComputeScan, FindsAndStripsWellFormedClauses) {
  struct Case {
    const char* statement;
    Dialect dialect;
    const char* sent;
    const char* clauses;
  } cases[] = {
      {"select a from t compute sum(a)", Dialect::kSqlite, "select a from t", "sum(a)"},
      {"select name, qty from t order by name compute sum(qty) by name compute sum(qty), "
       "count(name)",
       Dialect::kSqlite, "select name, qty from t order by name",
       "sum(qty) by name; sum(qty), count(name)"},
      {"SELECT a, b FROM t\nCOMPUTE Avg(b), MIN(b), max(a) BY a, b\n", Dialect::kSqlite,
       "SELECT a, b FROM t", "avg(b), min(b), max(a) by a, b"},
      {"select a, b from t compute sum(2) by 1", Dialect::kSqlite, "select a, b from t",
       "sum(2#) by 1#"},
      {"select \"Q\" from t compute max(\"Q\"), min([x]), count(`y`)", Dialect::kSqlite,
       "select \"Q\" from t", "max(\"Q\"), min(\"x\"), count(\"y\")"},
      {"select t.qty from t compute sum(t.qty) by t.g", Dialect::kSqlite, "select t.qty from t",
       "sum(qty) by g"},
      {"select a from t compute /* total */ sum(a) -- at the end", Dialect::kSqlite,
       "select a from t", "sum(a)"},
      {"select a from t where a in (select b from u) compute count(a)", Dialect::kPostgres,
       "select a from t where a in (select b from u)", "count(a)"},
      {"select 'it''s' as s compute count(s)", Dialect::kSqlite, "select 'it''s' as s", "count(s)"},
      {"with c as (select 1 as a) select a from c compute sum(a)", Dialect::kSqlite,
       "with c as (select 1 as a) select a from c", "sum(a)"},
  };
  // SCOPED_TRACE puts the statement into each failure report, which is how a failing entry of the
  // table is told from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ComputeScan scan = vtlib::scanComputeClauses(c.statement, c.dialect);
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.errorNumber, 0) << scan.error;
    EXPECT_EQ(scan.statement, c.sent);
    EXPECT_EQ(describe(scan), c.clauses);
  }
}

TEST(ComputeScan, LeavesComputeInsideStringsCommentsAndParenthesesAlone) {
  struct Case {
    const char* statement;
    Dialect dialect;
  } cases[] = {
      {"select 'x compute sum(a)' from t", Dialect::kSqlite},
      {"select a from t -- compute sum(a)", Dialect::kSqlite},
      {"select a from t /* compute sum(a) */", Dialect::kSqlite},
      {"select a from t /* outer /* inner */ compute sum(a) */", Dialect::kPostgres},
      {"select \"compute sum(a)\" from t", Dialect::kSqlite},
      {"select [compute sum(a)] from t", Dialect::kSqlite},
      {"select $$ compute sum(a) $$", Dialect::kPostgres},
      {"select $tag$ compute sum(a) $tag$", Dialect::kPostgres},
      {"select E'\\' compute sum(a)' as x", Dialect::kPostgres},
      {"select * from (select a from t compute sum(a)) s", Dialect::kSqlite},
      {"select a compute from t", Dialect::kSqlite},   // an alias named compute
      {"select compute(a) from t", Dialect::kSqlite},  // a function named compute
      // Outside a query, or before the query's own keywords, compute is a name.
      {"insert into compute values (1)", Dialect::kSqlite},
      {"insert into compute (a) select max(b) from t", Dialect::kSqlite},
      {"create table compute (a int)", Dialect::kSqlite},
      {"compute sum(a)", Dialect::kSqlite},
      {"select compute from (select 1 as compute) s", Dialect::kSqlite},
      {"select a from compute where (a) > 0", Dialect::kPostgres},
      {"with c as (select 1 as a) select compute.a from c compute join (select 1) x on 1 = 1",
       Dialect::kSqlite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ComputeScan scan = vtlib::scanComputeClauses(c.statement, c.dialect);
    // Only the verdict and the empty clause list are checked here; the statement text in the
    // result is not compared.
    EXPECT_FALSE(scan.found);
    EXPECT_TRUE(scan.clauses.empty());
  }
}

// A malformed clause still counts as found, which is how a caller tells it from a statement
// without clauses. The "near" text runs from the first token that does not fit to the end of the
// statement: sum(a, b) fails at the comma and gives ', b)'.
TEST(ComputeScan, ReportsMalformedClauses) {
  struct Case {
    const char* statement;
    std::int32_t number;
    const char* text;
  } cases[] = {
      {"select a from t compute median(a)", vtlib::kMsgComputeAggregate,
       "Unknown aggregate 'median' in a compute clause; the aggregates are count, sum, avg, min "
       "and max."},
      {"select a from t compute sum(a) by", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause at the end of the statement."},
      {"select a from t compute sum(a", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause at the end of the statement."},
      {"select a from t compute sum(a) order by a", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause near 'order by a'."},
      {"select a from t compute sum(a)\nselect b from u", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause near 'select b from u'."},
      {"select a from t compute sum(a, b)", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause near ', b)'."},
      {"select a from t compute count(*)", vtlib::kMsgComputeSyntax,
       "Incorrect syntax in a compute clause near '*)'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ComputeScan scan = vtlib::scanComputeClauses(c.statement, Dialect::kSqlite);
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.errorNumber, c.number);
    EXPECT_EQ(scan.error, c.text);
    // One error discards the whole list: in "compute sum(a) order by a" the sum parses before the
    // error at "order", yet no clause is returned.
    EXPECT_TRUE(scan.clauses.empty());
  }
}

}  // namespace
