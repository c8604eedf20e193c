// vt_batch.cpp: the vt front's batch operations: command text, sending, readiness,
// results, rows, COPY data, counts and cancel. It reads a connection's events (backend.h), keeps
// the vtprocess records current row by row and applies the query time-out and the text and image
// size options. Callbacks run here, on the caller's thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "backend.h"
#include "batch_text.h"
#include "front.h"
#include "library_ops.h"
#include "vt.h"

namespace vtlib {
namespace {

using Clock = std::chrono::steady_clock;

// The longest slice of one wait: a lost wake-up or a dead peer costs at most this much.
constexpr int kWaitSliceMs = 200;
constexpr std::size_t kNameMax = sizeof(vtcolinfor::colname) - 1;

// True when vtproc is a connection made by vtopen; reports misuse otherwise.
bool usable(vtprocess* proc, const char* operation) {
  if (proc != nullptr && proc->conn != nullptr && proc->conn->backend) return true;
  std::string text = std::string(operation) + ": no connection";
  reportError(proc, VTEXPROGRAM, VTE_MISUSE, text.c_str());
  return false;
}

// Report a broken connection; true when it is broken.
bool reportIfDead(vtprocess* proc) {
  if (!proc->conn->backend->dead()) return false;
  reportError(proc, VTEXCOMM, VTE_DEAD, "the connection to the server is broken");
  return true;
}

// Stop what the batch still runs and forget its remaining results; what stopping it did
// besides (a transaction the engine rolled back) is reported.
void dropBatch(vtprocess* proc) {
  vtconnection& c = *proc->conn;
  const bool running = c.batchActive && !c.closing;
  c.batchActive = false;
  c.inRows = false;
  c.inCopy = false;
  c.copyHeld = false;
  if (!running) return;
  c.backend->cancel();
  FrontSink sink(proc);
  c.backend->reportCancelled(sink);
}

// Stop the batch where it is (vtinterrupt): the backend stops, and under VTOPT_BATCHSTOP
// the stepwise source sends nothing more either. Before the first result the statement
// that runs tells whether the batch counts as a query, as at vtcancel.
void stopBatch(vtprocess* proc) {
  vtconnection& c = *proc->conn;
  if (c.closing || !c.batchActive || c.stopped) return;
  if (!c.resultsSeen) c.cmdRow = c.backend->runningReturnsRows();
  c.stopped = true;
  if (c.batchStop) c.stepwise.stop();
  c.backend->stop();
}

// The caller's interrupt check says the user has interrupted.
bool interruptAsked(vtprocess* proc) {
  const VTINTRCHECKPROC check = globals().interruptCheck.load();
  return check != nullptr && check(proc) != 0;
}

// One step of the source the front reads. A step may itself put the compute layer in
// front of the source it stepped: a re-cut of the batch's rest, asked for inside the step
// (by a backend's own thread, or by the batch stop before it sends the next statement),
// found compute clauses. What that step returns then came after the switch, so it goes
// through the layer too, and the layer sees the next statement's columns.
Step stepSource(vtconnection& c, Sink& sink) {
  ResultSource* const stepped = c.source;
  const Step step = stepped->step(sink);
  if (c.source == stepped || c.source != &c.compute) return step;
  return c.compute.adopt(step, sink);
}

// Wait for the batch's next event. After vtsqlok, with a query time-out set, a wait that
// lasts longer than the time-out cancels the batch, reports the time-out and returns
// kPending.
Step nextEvent(vtprocess* proc) {
  vtconnection& c = *proc->conn;
  FrontSink sink(proc);
  const int timeout = c.acknowledged ? globals().queryTimeout : 0;
  // The clock is read only once the caller has to wait: most rows are there at once.
  Clock::time_point deadline{};
  bool waiting = false;
  for (;;) {
    Step step = stepSource(c, sink);
    if (step != Step::kPending) return step;
    if (c.backend->dead()) return Step::kBatchEnd;
    if (!c.stopped && interruptAsked(proc)) {
      stopBatch(proc);
      continue;  // the backend may have ended the batch at once
    }
    if (!waiting) {
      deadline = libraryOps().now() + std::chrono::seconds(timeout);
      waiting = true;
    }
    int waitMs = kWaitSliceMs;
    if (timeout > 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - libraryOps().now());
      if (left.count() <= 0) {
        c.backend->cancel();
        std::string text = "the statement took longer than the query time-out of " +
                           std::to_string(timeout) + (timeout == 1 ? " second" : " seconds") +
                           " and was cancelled";
        reportError(proc, VTEXTIME, VTE_TIMEOUT, text.c_str());
        dropBatch(proc);  // after the time-out's report: what the cancel did follows it
        return Step::kPending;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
    }
    libraryOps().waitReady(c.backend->readyFd(), waitMs);
  }
}

// The longest prefix of `name` of at most kNameMax bytes that does not cut a UTF-8
// character.
std::size_t nameLength(const std::string& name) {
  if (name.size() <= kNameMax) return name.size();
  std::size_t len = kNameMax;
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  return len;
}

// Publish the columns of a new result set in the vtprocess records.
void publishColumns(vtprocess* proc) {
  vtconnection& c = *proc->conn;
  const std::vector<ColumnDesc>& desc = c.source->columns();
  const std::size_t n = desc.size();
  c.cols.assign(n, vtcolinfor{});
  c.cells.assign(n, vtrowinfor{0, nullptr});
  c.texts.assign(n, vttextvalue{0, nullptr});
  c.colPtrs.resize(n);
  c.cellPtrs.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    vtcolinfor& col = c.cols[i];
    std::size_t len = nameLength(desc[i].name);
    desc[i].name.copy(col.colname, len);
    col.colname[len] = '\0';
    col.colnamelen = static_cast<std::uint8_t>(len);
    col.coltype = desc[i].type;
    col.collength = desc[i].length;
    c.colPtrs[i] = &col;
    c.cellPtrs[i] = &c.cells[i];
    if (col.coltype == VTTEXT || col.coltype == VTIMAGE)
      c.cells[i].vtdataptr = reinterpret_cast<unsigned char*>(&c.texts[i]);
  }
  proc->vtcolnum = static_cast<std::int16_t>(n);
  proc->vtcolinfo = c.colPtrs.data();
  proc->vtrowdata = c.cellPtrs.data();
  proc->vtcomputes = nullptr;
  proc->vtaltdata = nullptr;
}

// Copy the source's current row into the vtprocess cells, wrapping text and image values
// in their descriptors and cutting them to the size options. A NULL's descriptor has a
// null textptr; a value cut to nothing keeps its textptr and stays an empty value.
void publishRow(vtprocess* proc) {
  vtconnection& c = *proc->conn;
  const vtrowinfor* in = c.source->cells();
  for (std::size_t i = 0; i < c.cells.size(); ++i) {
    const std::uint8_t type = c.cols[i].coltype;
    if (type != VTTEXT && type != VTIMAGE) {
      c.cells[i] = in[i];
      continue;
    }
    vttextvalue& text = c.texts[i];
    std::int32_t len = in[i].vtdatalen;
    text.textptr = in[i].vtdataptr;
    const std::int32_t limit = type == VTTEXT ? c.textSize : c.imageSize;
    if (limit >= 0 && len > limit) len = limit;
    text.textlen = len;
    c.cells[i].vtdatalen = len;
    c.cells[i].vtdataptr = reinterpret_cast<unsigned char*>(&text);
  }
}

// Begin a new command text: no text, no lines, no origins. Requires: textMutex held.
void startText(vtconnection& c) {
  c.text.clear();
  c.textSent = false;
  c.copyScan = CopyScan{};
  c.textLines = 0;
  c.origins.clear();
}

void clearResult(vtprocess* proc) {
  proc->vtcolnum = 0;
  proc->vtcomputes = nullptr;
  proc->vtaltdata = nullptr;
}

// The statement failed: its messages are out; report the library's failure number too.
// A batch under VTOPT_BATCHSTOP sends nothing after it.
void reportStatementFailed(vtprocess* proc) {
  proc->conn->stepwise.stop();
  if (!proc->conn->backend->dead())
    reportError(proc, VTEXSERVER, VTE_STMTFAIL, "a statement failed");
}

}  // namespace

std::vector<std::string> FrontRecut::cut(std::string_view text, Dialect dialect,
                                         bool backslashStrings, std::vector<StatementSpan>* spans,
                                         std::vector<CopyInData>* copyIn) {
  text_ = text;
  dialect_ = dialect;
  std::vector<StatementSpan> found =
      splitStatementSpans(text_, dialect_, backslashStrings, &restAt_, copyIn);
  std::vector<std::string> statements;
  statements.reserve(found.size());
  for (const StatementSpan& span : found)
    statements.emplace_back(text_, span.begin, span.end - span.begin);
  if (spans != nullptr) *spans = std::move(found);
  return statements;
}

void FrontRecut::recut(std::vector<std::string>& statements, std::vector<CopyInData>& copyIn,
                       std::size_t from, bool backslashStrings) {
  const std::size_t base = from == 0 ? 0 : restAt_[from - 1];
  std::vector<std::size_t> restAt;
  std::vector<CopyInData> restCopyIn;
  const std::string_view rest = std::string_view(text_).substr(base);
  const std::vector<StatementSpan> spans =
      splitStatementSpans(rest, dialect_, backslashStrings, &restAt, &restCopyIn);
  vtconnection& c = conn_;
  statements.resize(from);
  restAt_.resize(from);
  c.statementBegins.resize(std::min(from, c.statementBegins.size()));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    statements.emplace_back(rest.substr(spans[i].begin, spans[i].end - spans[i].begin));
    restAt_.push_back(base + restAt[i]);
    c.statementBegins.push_back(base + spans[i].begin);
  }
  std::erase_if(copyIn, [from](const CopyInData& copy) { return copy.statement >= from; });
  for (CopyInData& copy : restCopyIn) {
    copy.statement += from;
    copyIn.push_back(std::move(copy));
  }
  // Under the batch stop the compute layer reads the stepwise source, as at the first cut.
  ResultSource& inner = c.batchStop ? static_cast<ResultSource&>(c.stepwise) : *c.backend;
  if (c.source == &c.compute) {
    c.compute.rescan(statements, from, dialect_, backslashStrings);
  } else if (c.compute.prepare(inner, statements, dialect_, backslashStrings, from)) {
    // In kPass mode it hands the earlier statements' events on. This runs inside a step
    // of the source read so far: stepSource gives the layer what that step returns.
    c.source = &c.compute;
  }
  if (!c.backend->findsStatementEnds()) endStatements(rest, spans, statements, from, c.compute);
}

}  // namespace vtlib

using namespace vtlib;

int vtcmd(vtprocess* vtproc, const char* text) {
  if (!usable(vtproc, "vtcmd")) return VTFAIL;
  if (text == nullptr) return VTSUCCEED;
  vtconnection& c = *vtproc->conn;
  try {
    std::lock_guard<std::mutex> lock(c.textMutex);
    if (c.textSent) startText(c);
    c.text += text;
    c.textLines += static_cast<std::size_t>(std::count(text, text + std::strlen(text), '\n'));
  } catch (const std::bad_alloc&) {
    reportError(vtproc, VTEXRESOURCE, VTE_NOMEM, "out of memory for the command text");
    return VTFAIL;
  }
  return VTSUCCEED;
}

int vtcmdorigin(vtprocess* vtproc, const char* name, std::int32_t line) {
  if (!usable(vtproc, "vtcmdorigin")) return VTFAIL;
  vtconnection& c = *vtproc->conn;
  try {
    std::lock_guard<std::mutex> lock(c.textMutex);
    if (c.textSent) startText(c);
    if (name != nullptr) c.origins.add(c.textLines, name, line);
  } catch (const std::bad_alloc&) {
    reportError(vtproc, VTEXRESOURCE, VTE_NOMEM, "out of memory for the command text");
    return VTFAIL;
  }
  return VTSUCCEED;
}

void vtfreebuf(vtprocess* vtproc) {
  if (vtproc == nullptr || vtproc->conn == nullptr) return;
  vtconnection& c = *vtproc->conn;
  std::lock_guard<std::mutex> lock(c.textMutex);
  startText(c);
  c.text.shrink_to_fit();
}

int vttextend(vtprocess* vtproc) {
  if (!usable(vtproc, "vttextend")) return VTTEXTPLAIN;
  vtconnection& c = *vtproc->conn;
  std::lock_guard<std::mutex> lock(c.textMutex);
  switch (textEnd(c.text, c.backend->dialect(), c.backend->backslashStrings(), c.copyScan)) {
    case TextEnd::kOutside:
      break;
    case TextEnd::kCopyData:
      return VTTEXTCOPY;
    case TextEnd::kQuoted:
      return VTTEXTQUOTED;
  }
  return VTTEXTPLAIN;
}

int vtsqlsend(vtprocess* vtproc) {
  if (!usable(vtproc, "vtsqlsend")) return VTFAIL;
  if (reportIfDead(vtproc)) return VTFAIL;
  vtconnection& c = *vtproc->conn;
  dropBatch(vtproc);
  clearResult(vtproc);
  c.acknowledged = false;
  c.resultsSeen = false;
  c.stopped = false;
  c.cmdRow = false;
  c.hasCount = false;
  c.count = 0;
  c.rowsDelivered = 0;
  Batch batch;
  // A batch that stops at its first failure is read through the stepwise source.
  ResultSource* inner = c.batchStop ? static_cast<ResultSource*>(&c.stepwise)
                                    : static_cast<ResultSource*>(c.backend.get());
  try {
    std::lock_guard<std::mutex> lock(c.textMutex);
    c.textSent = true;
    // The backend's string rules can change as the batch runs (PostgreSQL): the text is
    // kept for cutting the rest again. Compute clauses are the library's own: strip them,
    // and read through the layer.
    const bool computes = buildBatch(c.text, *c.backend, *inner, c.recut, c.compute, batch);
    c.statementBegins.clear();
    for (const StatementPlace& place : batch.places) c.statementBegins.push_back(place.begin);
    c.source = computes ? static_cast<ResultSource*>(&c.compute) : inner;
  } catch (const std::bad_alloc&) {
    reportError(vtproc, VTEXRESOURCE, VTE_NOMEM, "out of memory for sending the command text");
    return VTFAIL;
  }
  FrontSink sink(vtproc);
  const bool sent = c.batchStop ? c.stepwise.send(*c.backend, std::move(batch), sink)
                                : c.backend->send(std::move(batch), sink);
  if (!sent) return VTFAIL;
  c.batchActive = true;
  return VTSUCCEED;
}

int vtdataready(vtprocess* vtproc) {
  if (!usable(vtproc, "vtdataready")) return 1;
  vtconnection& c = *vtproc->conn;
  if (!c.batchActive || c.stopped || c.backend->dead()) return 1;
  FrontSink sink(vtproc);
  try {
    c.backend->deliverMessages(sink);
  } catch (const std::bad_alloc&) {
    reportError(vtproc, VTEXRESOURCE, VTE_NOMEM, "out of memory");
  }
  return c.backend->ready() ? 1 : 0;
}

int vtsqlok(vtprocess* vtproc) {
  if (!usable(vtproc, "vtsqlok")) return VTFAIL;
  vtproc->conn->acknowledged = true;
  return VTSUCCEED;
}

namespace {

// Out of memory inside an operation: report it; the operation fails.
int outOfMemory(vtprocess* proc) {
  reportError(proc, VTEXRESOURCE, VTE_NOMEM, "out of memory");
  return VTFAIL;
}

int resultsOf(vtprocess* vtproc) {
  vtconnection& c = *vtproc->conn;
  clearResult(vtproc);
  if (!c.batchActive) return VTNOMORERESULTS;
  if (reportIfDead(vtproc)) {
    c.batchActive = false;
    return VTFAIL;
  }
  // Rows and COPY data the caller did not read are skipped; their messages are still
  // delivered.
  c.copyHeld = false;
  while (c.inRows || c.inCopy) {
    Step step = nextEvent(vtproc);
    if (step == Step::kPending) return VTFAIL;
    if (step == Step::kStatementEnd || step == Step::kBatchEnd) c.inRows = c.inCopy = false;
    if (step == Step::kBatchEnd) c.batchActive = false;
  }
  while (c.batchActive) {
    switch (nextEvent(vtproc)) {
      case Step::kPending:  // timed out; reported
        return VTFAIL;
      case Step::kColumns:
        c.resultsSeen = true;
        c.cmdRow = true;
        c.hasCount = false;
        c.count = 0;
        c.rowsDelivered = 0;
        c.inRows = true;
        publishColumns(vtproc);
        return VTSUCCEED;
      case Step::kCopyData:  // a COPY ... TO STDOUT: its first line waits for vtcopydata
        c.resultsSeen = true;
        c.cmdRow = false;
        c.hasCount = false;
        c.count = 0;
        c.inCopy = true;
        c.copyHeld = true;
        return VTSUCCEED;
      case Step::kRow:
      case Step::kCompute:
        break;
      case Step::kStatementEnd: {
        Outcome outcome = c.source->outcome();
        if (outcome.cancelled) break;  // the stopped statement: no result of its own
        c.resultsSeen = true;
        c.cmdRow = false;
        c.hasCount = outcome.ok && outcome.hasCount;
        c.count = c.hasCount ? outcome.count : 0;
        if (outcome.ok) return VTSUCCEED;
        reportStatementFailed(vtproc);
        return VTFAIL;
      }
      case Step::kBatchEnd:
        c.batchActive = false;
        if (c.backend->dead()) return VTFAIL;
        break;
    }
  }
  return VTNOMORERESULTS;
}

int nextRowOf(vtprocess* vtproc) {
  vtconnection& c = *vtproc->conn;
  // After a stop the rows left are skipped by the next vtresults.
  if (!c.inRows || c.stopped) return VTNOMOREROWS;
  if (reportIfDead(vtproc)) {
    dropBatch(vtproc);
    return VTFAIL;
  }
  for (;;) {
    switch (nextEvent(vtproc)) {
      case Step::kPending:  // timed out; reported
        return VTFAIL;
      case Step::kRow:
        if (c.stopped) return VTNOMOREROWS;  // stopped while it waited
        publishRow(vtproc);
        ++c.rowsDelivered;
        return VTREGROW;
      case Step::kCompute:
        if (c.stopped) return VTNOMOREROWS;
        vtproc->vtcomputes = c.source->computes();
        vtproc->vtaltdata = c.source->altData();
        return c.source->computeId();
      case Step::kColumns:
      case Step::kCopyData:
        break;
      case Step::kStatementEnd: {
        c.inRows = false;
        Outcome outcome = c.source->outcome();
        if (outcome.cancelled) return VTNOMOREROWS;  // stopped: its rows just end
        c.hasCount = outcome.ok;
        c.count = outcome.ok ? c.rowsDelivered : 0;
        if (outcome.ok) return VTNOMOREROWS;
        reportStatementFailed(vtproc);
        return VTFAIL;
      }
      case Step::kBatchEnd:
        c.inRows = false;
        c.batchActive = false;
        return c.backend->dead() ? VTFAIL : VTNOMOREROWS;
    }
  }
}

// Hands out the COPY data line the source holds.
int publishCopyLine(vtconnection& c, const char** data, std::int32_t* len) {
  const std::string_view line = c.source->copyData();
  *data = line.data();
  *len = static_cast<std::int32_t>(line.size());
  return VTREGROW;
}

int copyDataOf(vtprocess* vtproc, const char** data, std::int32_t* len) {
  vtconnection& c = *vtproc->conn;
  if (!c.inCopy || c.stopped) return VTNOMOREROWS;
  if (reportIfDead(vtproc)) {
    dropBatch(vtproc);
    return VTFAIL;
  }
  if (c.copyHeld) {
    c.copyHeld = false;
    return publishCopyLine(c, data, len);
  }
  for (;;) {
    switch (nextEvent(vtproc)) {
      case Step::kPending:  // timed out; reported
        return VTFAIL;
      case Step::kCopyData:
        if (c.stopped) return VTNOMOREROWS;
        return publishCopyLine(c, data, len);
      case Step::kColumns:
      case Step::kRow:
      case Step::kCompute:
        break;
      case Step::kStatementEnd: {
        c.inCopy = false;
        Outcome outcome = c.source->outcome();
        if (outcome.cancelled) return VTNOMOREROWS;
        c.hasCount = outcome.ok && outcome.hasCount;
        c.count = c.hasCount ? outcome.count : 0;
        if (outcome.ok) return VTNOMOREROWS;
        reportStatementFailed(vtproc);
        return VTFAIL;
      }
      case Step::kBatchEnd:
        c.inCopy = false;
        c.batchActive = false;
        return c.backend->dead() ? VTFAIL : VTNOMOREROWS;
    }
  }
}

}  // namespace

int vtresults(vtprocess* vtproc) {
  if (!usable(vtproc, "vtresults")) return VTFAIL;
  try {
    return resultsOf(vtproc);
  } catch (const std::bad_alloc&) {
    return outOfMemory(vtproc);
  }
}

int vtnextrow(vtprocess* vtproc) {
  if (!usable(vtproc, "vtnextrow")) return VTFAIL;
  try {
    return nextRowOf(vtproc);
  } catch (const std::bad_alloc&) {
    return outOfMemory(vtproc);
  }
}

int vtcopydata(vtprocess* vtproc, const char** data, std::int32_t* len) {
  if (!usable(vtproc, "vtcopydata")) return VTFAIL;
  if (data == nullptr || len == nullptr) {
    reportError(vtproc, VTEXPROGRAM, VTE_MISUSE, "vtcopydata: no place for the line");
    return VTFAIL;
  }
  try {
    return copyDataOf(vtproc, data, len);
  } catch (const std::bad_alloc&) {
    return outOfMemory(vtproc);
  }
}

int vtcmdrow(vtprocess* vtproc) {
  if (!usable(vtproc, "vtcmdrow")) return VTFAIL;
  return vtproc->conn->cmdRow ? 1 : 0;
}

std::int32_t vtunsent(vtprocess* vtproc) {
  if (!usable(vtproc, "vtunsent")) return 0;
  const vtconnection& c = *vtproc->conn;
  if (c.batchStop) return static_cast<std::int32_t>(c.stepwise.unsent());
  return c.stopped ? static_cast<std::int32_t>(c.backend->unsent()) : 0;
}

int vtiscount(vtprocess* vtproc) {
  if (!usable(vtproc, "vtiscount")) return 0;
  return vtproc->conn->hasCount ? 1 : 0;
}

std::int32_t vtcount(vtprocess* vtproc) {
  if (!usable(vtproc, "vtcount")) return 0;
  const vtconnection& c = *vtproc->conn;
  // Without a count, a statement with rows counts those delivered so far (a cancelled or
  // failed query); any other statement 0.
  if (c.hasCount) return c.count;
  return c.cmdRow ? c.rowsDelivered : 0;
}

int vtcancel(vtprocess* vtproc) {
  if (!usable(vtproc, "vtcancel")) return VTFAIL;
  vtconnection& c = *vtproc->conn;
  if (c.closing || !c.batchActive) return VTSUCCEED;
  if (!c.resultsSeen) c.cmdRow = c.backend->runningReturnsRows();
  dropBatch(vtproc);
  return VTSUCCEED;
}

int vtinterrupt(vtprocess* vtproc) {
  if (!usable(vtproc, "vtinterrupt")) return VTFAIL;
  stopBatch(vtproc);
  return VTSUCCEED;
}
