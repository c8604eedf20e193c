// targets.cpp: a target given in place of a server name is recognised by the backend
// registry; the passwords a URI target carries are found by its syntax alone
// (scheme://user:password@host/...?password=...), whichever backend it is for, so that
// they can be blanked and scrubbed even from a URI the engine cannot parse.
#include "targets.h"

#include <cstring>

#include "vt.h"

namespace vtlib {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each %XX replaced by its byte; a '%' without two hex digits stays.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Add the spans of the password= values of the query in target[from, to) (after its '?',
// before any #fragment).
void querySecrets(std::string_view target, std::size_t from, std::size_t to,
                  std::vector<SecretSpan>& spans) {
  constexpr std::string_view kKey = "password=";
  while (from < to) {
    std::size_t end = target.find('&', from);
    if (end == std::string_view::npos || end > to) end = to;
    if (end - from >= kKey.size() && target.substr(from, kKey.size()) == kKey)
      spans.push_back({from + kKey.size(), end - from - kKey.size()});
    from = end + 1;
  }
}

}  // namespace

std::vector<SecretSpan> targetSecretSpans(std::string_view target) {
  std::vector<SecretSpan> spans;
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return spans;
  const std::size_t authority = scheme + 3;
  std::size_t authorityEnd = target.find_first_of("/?#", authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = target.size();
  const std::size_t at = target.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::string_view::npos && at >= authority && at < authorityEnd) {
    const std::size_t colon = target.find(':', authority);
    if (colon < at) spans.push_back({colon + 1, at - colon - 1});
  }
  const std::size_t query = target.find('?', authority);
  if (query != std::string_view::npos) {
    std::size_t queryEnd = target.find('#', query);
    if (queryEnd == std::string_view::npos) queryEnd = target.size();
    querySecrets(target, query + 1, queryEnd, spans);
  }
  return spans;
}

std::vector<std::string> targetSecrets(std::string_view target) {
  std::vector<std::string> secrets;
  for (const SecretSpan& span : targetSecretSpans(target)) {
    if (span.length == 0) continue;
    const std::string_view written = target.substr(span.offset, span.length);
    secrets.emplace_back(written);
    std::string decoded = percentDecoded(written);
    if (decoded != written && !decoded.empty()) secrets.push_back(std::move(decoded));
  }
  return secrets;
}

void scrubSecrets(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 4))
      text.replace(at, s.size(), "****");
  }
}

void ScrubbingSink::message(const Message& msg) {
  Message scrubbed = msg;
  scrubSecrets(scrubbed.text, secrets_);
  inner_.message(scrubbed);
}

void ScrubbingSink::error(int severity, int vterr, int oserr, const char* text,
                          const char* ostext) {
  std::string t = text != nullptr ? text : "";
  std::string o = ostext != nullptr ? ostext : "";
  scrubSecrets(t, secrets_);
  scrubSecrets(o, secrets_);
  inner_.error(severity, vterr, oserr, t.c_str(), o.c_str());
}

}  // namespace vtlib

int vtistarget(const char* server) {
  return server != nullptr && vtlib::backendFor(server) != nullptr ? 1 : 0;
}

void vtblanktargetsecrets(char* target) {
  if (target == nullptr) return;
  for (const vtlib::SecretSpan& span : vtlib::targetSecretSpans(target))
    std::memset(target + span.offset, 0, span.length);
}
