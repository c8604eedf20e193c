// scrub.h: keeping passwords out of the library's messages. A target (a connection URI)
// may carry passwords; wherever a message quotes the target or a piece of it, the
// passwords show as "****". Only those places change. Knows no engine API.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vtlib {

// A byte range [begin, end) of a target that holds a password.
struct SecretSpan {
  std::size_t begin;
  std::size_t end;
};

// The spans of `target` that hold a password, in order, none empty:
//   - in a URI ("scheme://..."), its userinfo part's password: what follows the first ':'
//     after "://" up to the last '@' of the target (a password holding a '@', '/' or '?'
//     of its own is covered whole, however a parser would cut it);
//   - the value of each "password=" parameter, up to the next '&' or the end.
// The text is taken as it stands: a target that no parser accepts has its spans too.
std::vector<SecretSpan> targetSecrets(std::string_view target);

// `target` with each of its secret spans replaced by "****".
std::string scrubbedTarget(std::string_view target);

// Replace by "****", in `text`, each place that shows a password of `target` or the
// login record's `password`:
//   - a secret span of the target with the characters next to it in the target next to
//     it in the text too (so the target quoted whole, or a stretch of it, is scrubbed),
//     or standing between double quotes;
//   - in a piece of text between double quotes that is found in the target only where it
//     overlaps a secret span, the part inside the span (a password cut apart by a parser
//     that took part of it for a host name or a port);
//   - `password` standing between double quotes.
// A password's characters elsewhere in the text are left alone: a short password does not
// turn the letters of the message into stars.
void scrubSecrets(std::string& text, std::string_view target, std::string_view password);

}  // namespace vtlib
