// vt_fixture.cpp: the recording callbacks and the batch runner of the library tests.
#include "vt_fixture.h"

#include <chrono>
#include <cstdlib>

namespace vttest {
namespace {

// Runs batches through the vt calls for the tests and gathers what each statement gives back,
// while two callbacks append errors and messages to one shared list. SetUp stores its own thread
// id and empties the list before it installs the callbacks, so each report can be marked as
// arriving on that thread or not. TearDown checks those marks, and run() turns one batch into one
// record per result.
std::thread::id callerThread;

// The library error number goes into `number` and the severity into `level`; state is stored as 0.
// A null text becomes an empty string, since std::string cannot be built from null.
int recordError(vtprocess*, std::int16_t severity, std::int16_t vterr, std::int16_t,
                const char* text, const char*) {
  reports().push_back(Report{true, vterr, severity, 0, text != nullptr ? text : "",
                             std::this_thread::get_id() == callerThread});
  return 2;
}

int recordMessage(vtprocess*, std::int32_t msgno, std::int16_t state, std::int16_t severity,
                  const char* text) {
  reports().push_back(Report{false, msgno, severity, state, text != nullptr ? text : "",
                             std::this_thread::get_id() == callerThread});
  return 0;
}

}  // namespace

std::vector<Report>& reports() {
  static std::vector<Report> all;
  return all;
}

void VtTest::SetUp() {
  callerThread = std::this_thread::get_id();
  reports().clear();
  vterrhandle(recordError);
  vtmsghandle(recordMessage);
  ASSERT_NE(vtinit(), nullptr);
  serversPath_ = dir_.write(
      "servers", "mem sqlite::memory:\nfile sqlite:" + dir_.path() + "/t.db\n" + extraServers());
  setenv("QUARN_SERVERS", serversPath_.c_str(), 1);
  vtsettime(0);
  proc_ = open(server());
  ASSERT_NE(proc_, nullptr);
}

void VtTest::TearDown() {
  // Comes before the check and before the callbacks are removed, so reports made during vtexit are
  // recorded and checked too.
  vtexit();
  for (const Report& r : reports()) EXPECT_TRUE(r.onCallerThread) << r.text;
  vterrhandle(nullptr);
  vtmsghandle(nullptr);
  vtsettime(0);
}

vtprocess* VtTest::open(const char* name) {
  vtloginrec* login = vtlogin();
  return login == nullptr ? nullptr : vtopen(login, name);
}

bool VtTest::waitReady(vtprocess* proc, double seconds) {
  // The steady clock keeps the limit unaffected by changes to the system time. With 0 seconds the
  // loop ends without asking vtdataready even once.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (vtdataready(proc) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::vector<std::string> VtTest::messageTexts() const {
  std::vector<std::string> out;
  for (const Report& r : reports())
    if (!r.isError) out.push_back(r.text);
  return out;
}

std::vector<StatementRun> VtTest::run(const std::string& text) { return run(proc_, text); }

std::vector<StatementRun> VtTest::run(vtprocess* proc, const std::string& text) {
  std::vector<StatementRun> out;
  vtfreebuf(proc);
  EXPECT_EQ(vtcmd(proc, text.c_str()), VTSUCCEED);
  EXPECT_EQ(vtsqlsend(proc), VTSUCCEED);
  EXPECT_TRUE(waitReady(proc));
  EXPECT_EQ(vtsqlok(proc), VTSUCCEED);
  // The bound ends the loop after 1000 results even if VTNOMORERESULTS never comes.
  for (int guard = 0; guard < 1000; ++guard) {
    StatementRun st;
    st.result = vtresults(proc);
    if (st.result == VTNOMORERESULTS) break;
    // A statement that fails this test is still recorded, with no columns or rows and rowsEnd left
    // at 0.
    if (st.result == VTSUCCEED && vtcmdrow(proc) == 1) {
      for (int c = 0; c < proc->vtcolnum; ++c) st.columns.push_back(*proc->vtcolinfo[c]);
      for (;;) {
        int r = vtnextrow(proc);
        // Whatever is not a regular row ends the reading, and its code is kept so a test can tell
        // how the rows ended.
        if (r != VTREGROW) {
          st.rowsEnd = r;
          break;
        }
        std::vector<std::optional<std::string>> row;
        for (int c = 0; c < proc->vtcolnum; ++c) {
          const vtrowinfor* cell = proc->vtrowdata[c];
          std::uint8_t type = proc->vtcolinfo[c]->coltype;
          const bool isText = type == VTTEXT || type == VTIMAGE;
          const auto* tv = reinterpret_cast<const vttextvalue*>(cell->vtdataptr);
          // NULL: a data length of 0 and no data (for text and image, no bytes behind
          // the descriptor); a length of 0 with data is an empty value.
          if (cell->vtdatalen == 0 && (tv == nullptr || (isText && tv->textptr == nullptr))) {
            row.emplace_back(std::nullopt);
          } else if (isText) {
            // Text and image bytes lie behind the descriptor, so pointer and length come from
            // there; the explicit length keeps embedded NUL bytes.
            row.emplace_back(std::string(reinterpret_cast<const char*>(tv->textptr),
                                         static_cast<std::size_t>(tv->textlen)));
          } else {
            row.emplace_back(std::string(reinterpret_cast<const char*>(cell->vtdataptr),
                                         static_cast<std::size_t>(cell->vtdatalen)));
          }
        }
        st.rows.push_back(std::move(row));
      }
    }
    st.cmdRow = vtcmdrow(proc);
    st.isCount = vtiscount(proc);
    st.count = vtcount(proc);
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace vttest
