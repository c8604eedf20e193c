// compute_messages.h: the message numbers of the client library's compute layer. They are
// the library's own (range 10120-10129, beside kMsgConversionFailed in backend.h) and go
// to msg_handler as level-16 server messages, state 1; the statement then fails.
#pragma once

#include <cstdint>

namespace vtlib {

constexpr std::int32_t kMsgComputeSyntax = 10120;     // a compute clause is malformed
constexpr std::int32_t kMsgComputeAggregate = 10121;  // unknown aggregate name
constexpr std::int32_t kMsgComputeColumn = 10122;     // aggregated column not in the select list
constexpr std::int32_t kMsgComputeByColumn = 10123;   // by-column not in the select list
constexpr std::int32_t kMsgComputeByPrefix = 10124;   // by-list not a prefix of the longest
constexpr std::int32_t kMsgComputeType = 10125;       // aggregate not defined for the type
constexpr std::int32_t kMsgComputeOverflow = 10126;   // integer or money sum overflow

constexpr std::int16_t kComputeMsgLevel = 16;
constexpr std::int16_t kComputeMsgState = 1;

}  // namespace vtlib
