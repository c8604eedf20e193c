// front.h: the vt front's private state: the library globals (callbacks, options,
// time-outs, open connections) and the per-connection record behind vtprocess::conn.
// Shared by vt.cpp (set-up, open, exit) and vt_batch.cpp (command text, results, rows).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "compute/compute.h"
#include "error_context.h"
#include "splitter.h"
#include "stepwise.h"
#include "vt.h"

struct vtconnection;

namespace vtlib {

// The text of the batch sent last and where its statements end in it, kept while it runs
// for a backend that has the rest cut again (BatchRecut, backend.h). The statements cut
// again lose their compute clauses as at the first cut, and the compute layer is put in
// front of the backend when they hold some.
class FrontRecut final : public BatchRecut {
 public:
  explicit FrontRecut(vtconnection& conn) : conn_(conn) {}
  // Cut `text` into the statements of a batch to send with `backslashStrings`, keeping
  // the text and where each statement's rest begins; `spans`, when given, gets where each
  // statement lies in `text`, and `copyIn` the data of its COPY ... FROM STDIN statements.
  std::vector<std::string> cut(std::string_view text, Dialect dialect, bool backslashStrings,
                               std::vector<StatementSpan>* spans = nullptr,
                               std::vector<CopyInData>* copyIn = nullptr);
  void recut(std::vector<std::string>& statements, std::vector<CopyInData>& copyIn,
             std::size_t from, bool backslashStrings) override;

 private:
  vtconnection& conn_;
  std::string text_;
  Dialect dialect_ = Dialect::kSqlite;
  std::vector<std::size_t> restAt_;  // per statement: where the rest of the text after it begins
};

}  // namespace vtlib

struct vtloginrec {
  std::string host;
  std::string user;
  std::string password;
};

// The library's private state of one connection.
struct vtconnection {
  std::unique_ptr<vtlib::Connection> backend;
  vtlib::ResultSource* source = nullptr;  // what the front reads: the backend itself, or a
                                          // layer over it
  vtlib::ComputeSource compute;           // the compute layer over the backend, for batches
                                          // with compute clauses
  vtlib::FrontRecut recut{*this};         // the batch's text, for cutting its rest again
  std::atomic<bool> closing{false};       // vtexit is closing it: no cancel any more

  // Command text. vtfreebuf may run on the console handler's thread while the main thread
  // waits for a line, so the text has a lock of its own.
  std::mutex textMutex;
  std::string text;
  bool textSent = false;       // the next vtcmd starts a new text
  vtlib::CopyScan copyScan;    // vttextend's place in text; made afresh
                               // when text is emptied
  std::size_t textLines = 0;   // line ends in text: the line the next vtcmd continues
  vtlib::LineOrigins origins;  // the script lines text's lines came from (vtcmdorigin)
  std::vector<std::size_t> statementBegins;  // where each statement sent last begins in text

  // VTOPT_BATCHSTOP: batches run through `stepwise` and stop at their first failure.
  bool batchStop = false;
  vtlib::StepwiseSource stepwise;

  // The batch of the last vtsqlsend.
  bool batchActive = false;   // sent, and not yet at its end or cancelled
  bool acknowledged = false;  // vtsqlok has been called: the query time-out applies
  bool resultsSeen = false;   // vtresults has moved to a statement of this batch
  bool inRows = false;        // the current statement's rows have not ended yet
  bool inCopy = false;        // the current statement's COPY data have not ended yet
  bool copyHeld = false;      // its first data line is held for vtcopydata
  bool stopped = false;       // vtinterrupt stopped it: no row or data line is delivered
                              // any more, the statements' ends still are

  // The statement vtresults reported last (kept after the batch's end).
  bool cmdRow = false;
  bool hasCount = false;
  std::int32_t count = 0;
  std::int32_t rowsDelivered = 0;

  // Records published through vtprocess.
  std::vector<vtcolinfor> cols;
  std::vector<vtcolinfor*> colPtrs;
  std::vector<vtrowinfor> cells;
  std::vector<vtrowinfor*> cellPtrs;
  std::vector<vttextvalue> texts;  // one per column, for text and image cells

  std::int32_t textSize = -1;   // largest text (35) value delivered; -1 = no limit
  std::int32_t imageSize = -1;  // largest image (34) value delivered; -1 = no limit
};

namespace vtlib {

// Library-wide settings and the open connections.
struct Globals {
  std::atomic<VTERRHANDLEPROC> errHandler{nullptr};
  std::atomic<VTMSGHANDLEPROC> msgHandler{nullptr};
  std::atomic<VTNOTIFYPROC> notifyHandler{nullptr};
  std::atomic<VTPWDHANDLEPROC> pwdHandler{nullptr};
  std::atomic<VTINTRCHECKPROC> interruptCheck{nullptr};
  int loginTimeout = 0;        // seconds for vtopen, 0 = no limit
  int queryTimeout = 0;        // seconds per result or row after vtsqlok, 0 = none
  std::int32_t textSize = -1;  // options 5 and 4 for connections opened later
  std::int32_t imageSize = -1;
  bool batchStop = false;  // option 6 for connections opened later
  std::vector<vtprocess*> connections;
  std::vector<std::unique_ptr<vtloginrec>> logins;
};

Globals& globals();

// Call err_handler (when installed) on the calling thread; oserr -1.
void reportError(vtprocess* proc, int severity, int vterr, const char* text);
// Call msg_handler (when installed) on the calling thread.
void reportMessage(vtprocess* proc, const Message& msg);
// A backend's message for the callbacks: its text, then the context lines of its position
// and its notes, each as a message numbered 0 (front_messages.cpp). A message of
// kFailureLevel or above stops a batch that runs under VTOPT_BATCHSTOP.
void deliverMessage(vtprocess* proc, const Message& msg);
// Call the notification callback (when installed) on the calling thread.
void reportNotification(vtprocess* proc, const Notification& note);

// Passes a backend's reports on to the callbacks with the connection they belong to.
class FrontSink final : public Sink {
 public:
  explicit FrontSink(vtprocess* proc) : proc_(proc) {}
  void message(const Message& msg) override { deliverMessage(proc_, msg); }
  void notification(const Notification& note) override { reportNotification(proc_, note); }
  void error(int severity, int vterr, int oserr, const char* text, const char* ostext) override;

 private:
  vtprocess* proc_;
};

// Release a connection made by vtopen: stops its backend, frees the records.
void closeConnection(vtprocess* proc);

}  // namespace vtlib
