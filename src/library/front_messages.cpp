// front_messages.cpp: how the vt front hands a backend's message to msg_handler: the
// text, then the two context lines of the position the engine named (the batch line,
// or a line of the engine's own query), then the notes, each line after the text as a
// message numbered 0 of the message's state and level. Part of the front (front.h).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error_context.h"
#include "front.h"

namespace vtlib {
namespace {

using Lines = std::vector<std::string>;

Lines pair(std::pair<std::string, std::string> lines) {
  return {std::move(lines.first), std::move(lines.second)};
}

// "QUERY: " and the line of the engine's own query that holds the position.
Lines internalContext(const Message& msg) {
  const std::string_view query = msg.internalQuery;
  const auto offset = static_cast<std::size_t>(msg.position);
  if (offset > query.size()) return {};
  const TextLine line = lineOf(query, offset);
  return pair(
      caretLines("QUERY: ", query.substr(line.begin, line.end - line.begin), offset - line.begin));
}

// "LINE n: " and the batch line that holds the position, named by its script line when
// it came from one. Nothing when the position lies outside the text sent.
Lines batchContext(vtconnection& c, const Message& msg) {
  std::lock_guard<std::mutex> lock(c.textMutex);
  if (msg.statement < 0 || static_cast<std::size_t>(msg.statement) >= c.statementBegins.size())
    return {};
  const std::size_t offset = c.statementBegins[static_cast<std::size_t>(msg.statement)] +
                             static_cast<std::size_t>(msg.position);
  const std::string_view text = c.text;
  if (offset > text.size()) return {};
  const TextLine at = lineOf(text, offset);
  const std::string_view line = text.substr(at.begin, at.end - at.begin);
  std::string name;
  std::int32_t scriptLine = 0;
  const bool fromScript = c.origins.find(at.index, name, scriptLine);
  const std::string prefix =
      linePrefix(at.index + 1, fromScript ? &name : nullptr, scriptLine, lineNeed(line));
  return pair(caretLines(prefix, line, offset - at.begin));
}

// The lines after the text: the position's context, then each line of each note.
Lines linesAfter(vtprocess* proc, const Message& msg) {
  Lines lines;
  if (msg.position >= 0) {
    if (!msg.internalQuery.empty()) {
      lines = internalContext(msg);
    } else if (proc != nullptr && proc->conn != nullptr) {
      lines = batchContext(*proc->conn, msg);
    }
  }
  for (const std::string& note : msg.notes) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = note.find('\n', begin);
      lines.push_back(note.substr(begin, end == std::string::npos ? end : end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  return lines;
}

}  // namespace

void deliverMessage(vtprocess* proc, const Message& msg) {
  if (msg.level >= kFailureLevel && proc != nullptr && proc->conn != nullptr)
    proc->conn->stepwise.stop();
  reportMessage(proc, msg);
  if (msg.position < 0 && msg.notes.empty()) return;
  for (std::string& line : linesAfter(proc, msg))
    reportMessage(proc, Message{0, msg.state, msg.level, std::move(line)});
}

}  // namespace vtlib
