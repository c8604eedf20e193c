// vt.cpp: the vt front's set-up operations: callbacks, initialisation, login records,
// options, time-outs, opening and closing connections. It picks a backend from the
// registry by the target the servers file gives (or the caller gives in place of a name)
// and knows no engine itself (backend.h).
#include "vt.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "backend.h"
#include "front.h"
#include "scrub.h"
#include "servers.h"
#include "targets.h"

namespace vtlib {
namespace {

// The version text; the session requires the digit before the first '.' to be 4 or more.
constexpr const char* kVersion = "4.2.0";

// Parse an option's size value: leading blanks, an optional '+', decimal digits; what
// follows the digits is ignored. Returns false for no digits or a negative value.
bool parseSize(const char* value, std::int32_t& out) {
  // A null value counts as unparsable, so vtsetopt needs no null check of its own before calling.
  if (value == nullptr) return false;
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  // This one test rejects empty text, a minus sign and a second sign: "-1" and "+ 5" both fail
  // here, while " +12kb" gives 12.
  if (*p < '0' || *p > '9') return false;
  std::int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Clamping inside the loop keeps the 64-bit product small however many digits follow.
    // "21474836480" reaches 2147483648 at its tenth digit and is cut to 2147483647; the last digit
    // makes 21474836470, which still fits and is cut again.
    if (n > INT32_MAX) n = INT32_MAX;
  }
  out = static_cast<std::int32_t>(n);
  return true;
}

}  // namespace

// The static is built on the first call, so the shared state is ready whichever operation a caller
// uses first.
Globals& globals() {
  static Globals g;
  return g;
}

// For errors with no operating-system cause: the handler gets -1 and a null text for it. The
// pointer is loaded once, so the null test and the call use the same handler even if another is
// installed meanwhile.
void reportError(vtprocess* proc, int severity, int vterr, const char* text) {
  VTERRHANDLEPROC handler = globals().errHandler.load();
  if (handler != nullptr)
    handler(proc, static_cast<std::int16_t>(severity), static_cast<std::int16_t>(vterr), -1, text,
            nullptr);
}

// The text pointer belongs to msg, so a handler that wants to keep the text must copy it before
// returning.
void reportMessage(vtprocess* proc, const Message& msg) {
  VTMSGHANDLEPROC handler = globals().msgHandler.load();
  if (handler != nullptr) handler(proc, msg.number, msg.state, msg.level, msg.text.c_str());
}

void reportNotification(vtprocess* proc, const Notification& note) {
  VTNOTIFYPROC handler = globals().notifyHandler.load();
  if (handler != nullptr) handler(proc, note.channel.c_str(), note.payload.c_str(), note.pid);
}

void FrontSink::error(int severity, int vterr, int oserr, const char* text, const char* ostext) {
  // Stepwise work is stopped before the handler runs. While vtopen is still connecting there is no
  // connection record, hence both null tests.
  if (proc_ != nullptr && proc_->conn != nullptr) proc_->conn->stepwise.stop();
  VTERRHANDLEPROC handler = globals().errHandler.load();
  if (handler != nullptr)
    handler(proc_, static_cast<std::int16_t>(severity), static_cast<std::int16_t>(vterr),
            static_cast<std::int16_t>(oserr), text, oserr == -1 ? nullptr : ostext);
}

// Takes a null proc or a null conn. It leaves the entry in globals().connections, so the caller
// has to drop that pointer, as vtexit does.
void closeConnection(vtprocess* proc) {
  if (proc == nullptr) return;
  if (proc->conn != nullptr) {
    proc->conn->closing = true;
    // source may point at the object that backend owns, so it is cleared before that object is
    // destroyed. The closing mark is already set, and both records still exist, while the backend
    // shuts down.
    proc->conn->source = nullptr;
    proc->conn->backend.reset();
  }
  delete proc->conn;
  delete proc;
}

}  // namespace vtlib

using vtlib::globals;
using vtlib::reportError;

// The swap is a single step that hands back the old handler, so a caller can restore it later.
// Passing null turns the callback off.
VTERRHANDLEPROC vterrhandle(VTERRHANDLEPROC handler) {
  return globals().errHandler.exchange(handler);
}

VTMSGHANDLEPROC vtmsghandle(VTMSGHANDLEPROC handler) {
  return globals().msgHandler.exchange(handler);
}

VTNOTIFYPROC vtnotifyhandle(VTNOTIFYPROC handler) {
  return globals().notifyHandler.exchange(handler);
}

VTINTRCHECKPROC vtinterrupthandle(VTINTRCHECKPROC check) {
  return globals().interruptCheck.exchange(check);
}

VTPWDHANDLEPROC vtpwdhandle(VTPWDHANDLEPROC handler) {
  return globals().pwdHandler.exchange(handler);
}

const char* vtinit() { return vtlib::kVersion; }

vtloginrec* vtlogin() {
  auto* login = new (std::nothrow) vtloginrec;
  if (login == nullptr) {
    reportError(nullptr, VTEXRESOURCE, VTE_NOMEM, "out of memory for a login record");
    return nullptr;
  }
  // The list keeps the record until vtexit clears it; callers never free it, and one record can
  // serve several vtopen calls.
  globals().logins.emplace_back(login);
  return login;
}

int vtsetlname(vtloginrec* login, const char* value, int item) {
  if (login == nullptr || value == nullptr) {
    reportError(nullptr, VTEXPROGRAM, VTE_MISUSE, "vtsetlname: no login record or value");
    return VTFAIL;
  }
  switch (item) {
    case VTSETHOST:
      login->host = value;
      return VTSUCCEED;
    case VTSETUSER:
      login->user = value;
      return VTSUCCEED;
    case VTSETPWD:
      login->password = value;
      return VTSUCCEED;
    default:
      break;
  }
  reportError(nullptr, VTEXPROGRAM, VTE_MISUSE, "vtsetlname: unknown login item");
  return VTFAIL;
}

int vtsetopt(vtprocess* vtproc, int option, const char* value) {
  if (option != VTOPT_TEXTSIZE && option != VTOPT_IMAGESIZE && option != VTOPT_BATCHSTOP) {
    reportError(vtproc, VTEXPROGRAM, VTE_OPTION, "unknown library option");
    return VTFAIL;
  }
  std::int32_t size = 0;
  if (!vtlib::parseSize(value, size)) {
    // A rejected value is quoted in the message, as in "text size option: 'abc' is not a size in
    // bytes"; a null one shows as ''. The earlier setting stays in force.
    std::string text =
        option == VTOPT_BATCHSTOP
            ? std::string("batch stop option")
            : std::string(option == VTOPT_TEXTSIZE ? "text" : "image") + " size option";
    text += std::string(": '") + (value != nullptr ? value : "") + "' is not " +
            (option == VTOPT_BATCHSTOP ? "0 or 1" : "a size in bytes");
    reportError(vtproc, VTEXUSER, VTE_OPTION, text.c_str());
    return VTFAIL;
  }
  if (option == VTOPT_BATCHSTOP) {
    (vtproc != nullptr ? vtproc->conn->batchStop : globals().batchStop) = size != 0;
    return VTSUCCEED;
  }
  // With no connection the global defaults are changed. openConnection copies those into each new
  // connection, so connections already open keep their own values.
  std::int32_t& textSize = vtproc != nullptr ? vtproc->conn->textSize : globals().textSize;
  std::int32_t& imageSize = vtproc != nullptr ? vtproc->conn->imageSize : globals().imageSize;
  (option == VTOPT_TEXTSIZE ? textSize : imageSize) = size;
  return VTSUCCEED;
}

int vtsetlogintime(int seconds) {
  // A negative time-out leaves the previous one unchanged.
  if (seconds < 0) return VTFAIL;
  globals().loginTimeout = seconds;
  return VTSUCCEED;
}

int vtsettime(int seconds) {
  if (seconds < 0) return VTFAIL;
  globals().queryTimeout = seconds;
  return VTSUCCEED;
}

namespace {

vtprocess* openConnection(vtloginrec* login, const char* server);

}  // namespace

// Building the target, messages and parameters can throw when memory runs out; the exception is
// turned into a reported error here so that it does not reach the caller.
vtprocess* vtopen(vtloginrec* login, const char* server) {
  try {
    return openConnection(login, server);
  } catch (const std::bad_alloc&) {
    reportError(nullptr, VTEXRESOURCE, VTE_NOMEM, "out of memory for a connection");
    return nullptr;
  }
}

namespace {

vtprocess* openConnection(vtloginrec* login, const char* server) {
  if (login == nullptr || server == nullptr) {
    reportError(nullptr, VTEXPROGRAM, VTE_MISUSE, "vtopen: no login record or server name");
    return nullptr;
  }
  std::string target;
  std::string error;
  if (!vtlib::resolveServer(server, target, error)) {
    reportError(nullptr, VTEXUSER, VTE_BADSERVER, error.c_str());
    return nullptr;
  }
  const vtlib::BackendOps* ops = vtlib::backendFor(target);
  if (ops == nullptr) {
    // The caller may have passed a whole target with a password in it instead of a name, so the
    // text is scrubbed before it is shown.
    std::string text = "server '" + vtlib::scrubbedTarget(server) +
                       "': servers of this kind are not available in this build";
    reportError(nullptr, VTEXUSER, VTE_BADSERVER, text.c_str());
    return nullptr;
  }

  vtlib::OpenParams params{
      target, login->user, login->password, login->host, globals().loginTimeout, {}};
  if (VTPWDHANDLEPROC ask = globals().pwdHandler.load(); ask != nullptr) {
    // The handler stores its answer in the login record, and the new password is copied from
    // there. An empty one counts as no answer even when the handler returned VTSUCCEED. Without a
    // handler askPassword stays unset.
    params.askPassword = [login, ask](std::string& password) {
      if (ask(login) != VTSUCCEED) return false;
      password = login->password;
      return !password.empty();
    };
  }
  // No vtprocess exists yet, so errors during opening reach the handler with a null connection.
  // They pass through the scrubbing sink first, which is given the target and the password to
  // hide.
  vtlib::FrontSink front(nullptr);
  vtlib::ScrubbingSink sink(front, target, login->password);
  std::unique_ptr<vtlib::Connection> backend = ops->open(params, sink);
  if (!backend) return nullptr;

  auto* proc = new (std::nothrow) vtprocess{};
  auto* conn = new (std::nothrow) vtconnection;
  // Either allocation may have failed alone; deleting a null pointer does nothing, so both are
  // released without asking which. The opened backend is destroyed when its unique_ptr goes out of
  // scope.
  if (proc == nullptr || conn == nullptr) {
    delete proc;
    delete conn;
    reportError(nullptr, VTEXRESOURCE, VTE_NOMEM, "out of memory for a connection");
    return nullptr;
  }
  conn->backend = std::move(backend);
  // Taken from conn->backend because the local pointer is empty after the move.
  conn->source = conn->backend.get();
  conn->textSize = globals().textSize;
  conn->imageSize = globals().imageSize;
  conn->batchStop = globals().batchStop;
  proc->conn = conn;
  // Registered only once complete, so vtexit finds fully set-up connections in the list.
  globals().connections.push_back(proc);
  return proc;
}

}  // namespace

int vtdead(vtprocess* vtproc) {
  // A connection without a backend counts as broken, so callers can ask before any other check.
  if (vtproc == nullptr || vtproc->conn == nullptr || !vtproc->conn->backend) return 1;
  return vtproc->conn->backend->dead() ? 1 : 0;
}

int vtreadyfd(vtprocess* vtproc) {
  if (vtproc == nullptr || vtproc->conn == nullptr || !vtproc->conn->backend) return -1;
  return vtproc->conn->backend->readyFd();
}

// Connections are closed before the login records go. The option defaults return to their starting
// values, while installed handlers and time-outs are left as they were.
void vtexit() {
  vtlib::Globals& g = globals();
  for (vtprocess* proc : g.connections) vtlib::closeConnection(proc);
  g.connections.clear();
  g.logins.clear();
  g.textSize = -1;
  g.imageSize = -1;
  g.batchStop = false;
}
