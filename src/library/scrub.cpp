// scrub.cpp: finding the passwords a target carries and scrubbing the places of a message
// that show them (see scrub.h). Pure text work; knows no engine API.
#include "scrub.h"

#include <algorithm>

namespace vtlib {

namespace {

constexpr std::string_view kStars = "****";
constexpr std::string_view kPasswordKey = "password=";

// Characters that can continue a URI's text: a span at the end of the target is only
// shown whole where the text does not go on with one of them.
bool continuesUri(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         std::string_view("-._~%!$&'()*+,;=:@/?").find(c) != std::string_view::npos || u >= 0x80;
}

// Replace the ranges `marks` (any order, may overlap) of `text` by kStars, merged ranges
// by one.
void starRanges(std::string& text, std::vector<SecretSpan> marks) {
  if (marks.empty()) return;
  std::sort(marks.begin(), marks.end(),
            [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < marks.size();) {
    std::size_t begin = marks[i].begin, end = marks[i].end;
    for (++i; i < marks.size() && marks[i].begin <= end; ++i) end = std::max(end, marks[i].end);
    out.append(text, at, begin - at).append(kStars);
    at = end;
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

bool overlaps(std::size_t begin, std::size_t end, const SecretSpan& s) {
  return begin < s.end && s.begin < end;
}

// Mark the part of the piece of text at `offset` that shows a secret span, when the
// piece is found in `target` only where it overlaps one: at each place the target holds
// it, the part of it inside a span.
void markPiece(std::string_view piece, std::size_t offset, std::string_view target,
               const std::vector<SecretSpan>& spans, std::vector<SecretSpan>& marks) {
  std::vector<SecretSpan> found;
  for (std::size_t at = target.find(piece); at != std::string_view::npos;
       at = target.find(piece, at + 1)) {
    const std::size_t end = at + piece.size();
    bool inSecret = false;
    for (const SecretSpan& s : spans) {
      if (!overlaps(at, end, s)) continue;
      inSecret = true;
      found.push_back({offset + std::max(at, s.begin) - at, offset + std::min(end, s.end) - at});
    }
    if (!inSecret) return;  // the piece is shown where the target holds no password
  }
  marks.insert(marks.end(), found.begin(), found.end());
}

// Mark in `text` each occurrence of the span `s` of `target` that has the target's
// neighbours of the span on both sides, or a double quote on both sides.
void markSpan(std::string_view text, std::string_view target, const SecretSpan& s,
              std::vector<SecretSpan>& marks) {
  const std::string_view secret = target.substr(s.begin, s.end - s.begin);
  const char left = target[s.begin - 1];  // a span never starts the target
  const bool atEnd = s.end == target.size();
  for (std::size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, at + 1)) {
    const std::size_t end = at + secret.size();
    const char before = at > 0 ? text[at - 1] : '\0';
    const bool textEnds = end == text.size();
    const char after = textEnds ? '\0' : text[end];
    const bool quoted = before == '"' && after == '"';
    const bool inPlace =
        before == left && (atEnd ? textEnds || !continuesUri(after) : after == target[s.end]);
    if (quoted || inPlace) marks.push_back({at, end});
  }
}

// Mark each double-quoted piece of `text` that is `password`, and the secret part of each
// that the target holds only where it overlaps a secret span.
void markQuoted(std::string_view text, std::string_view target,
                const std::vector<SecretSpan>& spans, std::string_view password,
                std::vector<SecretSpan>& marks) {
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view piece = text.substr(open + 1, close - open - 1);
    if (!piece.empty() && piece == password)
      marks.push_back({open + 1, close});
    else if (!piece.empty())
      markPiece(piece, open + 1, target, spans, marks);
    open = text.find('"', close + 1);
  }
}

}  // namespace

std::vector<SecretSpan> targetSecrets(std::string_view target) {
  std::vector<SecretSpan> spans;
  const std::size_t scheme = target.find("://");
  const std::size_t at = target.rfind('@');
  if (scheme != std::string_view::npos && at != std::string_view::npos && at > scheme) {
    const std::size_t start = scheme + 3;
    const std::size_t colon = target.find(':', start);
    if (target[start] != '[' && colon < at && colon + 1 < at) spans.push_back({colon + 1, at});
  }
  for (std::size_t key = target.find(kPasswordKey); key != std::string_view::npos;
       key = target.find(kPasswordKey, key + 1)) {
    const std::size_t begin = key + kPasswordKey.size();
    std::size_t end = target.find('&', begin);
    if (end == std::string_view::npos) end = target.size();
    if (end > begin) spans.push_back({begin, end});
  }
  std::sort(spans.begin(), spans.end(),
            [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
  return spans;
}

std::string scrubbedTarget(std::string_view target) {
  std::string text(target);
  starRanges(text, targetSecrets(target));
  return text;
}

void scrubSecrets(std::string& text, std::string_view target, std::string_view password) {
  const std::vector<SecretSpan> spans = targetSecrets(target);
  std::vector<SecretSpan> marks;
  for (const SecretSpan& s : spans) markSpan(text, target, s, marks);
  markQuoted(text, target, spans, password, marks);
  starRanges(text, std::move(marks));
}

}  // namespace vtlib
