// pg_results.cpp: the results of a statement on the reader thread: the rows read ahead, the
// columns described and sized from them, each row converted into the library's cells, and
// the statement's end with its messages and counts (see pg_connection.h).
#include "pg/pg_connection.h"

namespace vtlib::pg_backend {

Message pgMessageOf(const PGresult* r, int fallbackLevel, bool utf8) {
  Message m;
  m.number = pgMessageNumber(PQresultErrorField(r, PG_DIAG_SQLSTATE));
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (sev == nullptr) sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
  m.level = static_cast<std::int16_t>(pgMessageLevel(sev, fallbackLevel));
  m.state = 1;
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  m.text = primary != nullptr ? primary : pgOneLine(PQresultErrorMessage(r));
  static constexpr struct {
    int field;
    const char* label;
  } kNotes[] = {{PG_DIAG_MESSAGE_DETAIL, "DETAIL: "},
                {PG_DIAG_MESSAGE_HINT, "HINT: "},
                {PG_DIAG_CONTEXT, "CONTEXT: "}};
  for (const auto& note : kNotes) {
    if (note.field == PG_DIAG_CONTEXT && m.level < kFailureLevel) continue;
    if (const char* value = PQresultErrorField(r, note.field))
      m.notes.push_back(std::string(note.label) + value);
  }
  if (const char* query = PQresultErrorField(r, PG_DIAG_INTERNAL_QUERY)) {
    m.position = pgBytePosition(query, PQresultErrorField(r, PG_DIAG_INTERNAL_POSITION), utf8);
    if (m.position >= 0) m.internalQuery = query;
  }
  return m;
}

bool pgEndsSession(const PGresult* r) {
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  return sev != nullptr && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0);
}

std::size_t pgRowBytes(const PGresult* r) {
  std::size_t bytes = 0;
  for (int i = 0, n = PQnfields(r); i < n; ++i)
    bytes += static_cast<std::size_t>(PQgetlength(r, 0, i));
  return bytes;
}

namespace {

// The value of column `field` in row `row` of `block`: false for a NULL (or a column the
// row does not have), else `text` and `len` are set.
bool pgBlockValue(const RowBlock& block, std::size_t row, int field, const char*& text, int& len) {
  if (static_cast<std::size_t>(field) >= block.columns) return false;
  const BlockCell& cell = block.cells[row * block.columns + static_cast<std::size_t>(field)];
  if (cell.null) return false;
  text = reinterpret_cast<const char*>(block.bytes.data()) + cell.offset;
  len = cell.len;
  return true;
}

}  // namespace

// Take one result of the text in flight: a COPY FROM STDIN gets its data, a COPY TO
// STDOUT's lines are read next, a result of a dropped batch is thrown away, a row is read
// ahead or converted, and a statement's end handed over.
void PgConnection::pgTakeResult(PgResultPtr r) {
  const ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_COPY_IN && !broken_) {
    pgStartCopyIn();
    return;
  }
  if ((st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) && !broken_) {
    rcolumns_.clear();
    failures_.clear();
    copyOut_ = true;
    return;
  }
  if (pgDropped()) return;
  if (st == PGRES_SINGLE_TUPLE) {
    runningReturnsRows_.set(gen_r_, true);
    if (!described_) {
      pgReadAheadRow(std::move(r));
      if (aheadLimit_.full()) pgDescribeAhead();
      return;
    }
    const PGresult* row = r.get();
    pgConvertRow([row](int field, const char*& text, int& len) {
      len = PQgetlength(row, 0, field);  // only an empty value may be NULL
      if (len == 0 && PQgetisnull(row, 0, field)) return false;
      text = PQgetvalue(row, 0, field);
      return true;
    });
    return;
  }
  // Any other result ends what was read ahead: those rows are described and go first.
  if (!described_ && aheadFirst_) pgDescribeAhead();
  switch (st) {
    case PGRES_TUPLES_OK:
      pgEndRows(r.get());
      return;
    case PGRES_COMMAND_OK:
      pgEndCommand(r.get());
      return;
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
    case PGRES_BAD_RESPONSE:
      pgEndError(r.get());
      return;
    default:
      return;  // an empty query, or what single-row mode never gives
  }
}

void PgConnection::pgClearAhead() {
  aheadFirst_.reset();
  ahead_.clear();
  aheadLimit_ = ReadAheadLimit{};
}

// Keep the values of the one-row result `r` as read ahead; the first row's result is
// kept too, for the description.
void PgConnection::pgReadAheadRow(PgResultPtr r) {
  const int n = PQnfields(r.get());
  if (ahead_.empty() || ahead_.back()->full()) {
    ahead_.push_back(std::make_unique<RowBlock>());
    ahead_.back()->columns = static_cast<std::size_t>(n);
  }
  RowBlock& chunk = *ahead_.back();
  for (int i = 0; i < n; ++i) {
    const std::size_t offset = chunk.bytes.size();
    const int len = PQgetlength(r.get(), 0, i);  // only an empty value may be NULL
    if (len == 0 && PQgetisnull(r.get(), 0, i)) {
      chunk.cells.push_back(BlockCell{offset, 0, true});
      continue;
    }
    const char* text = PQgetvalue(r.get(), 0, i);
    chunk.bytes.insert(chunk.bytes.end(), text, text + len);
    chunk.cells.push_back(BlockCell{offset, len, false});
  }
  ++chunk.count;
  aheadLimit_.addRow(pgRowBytes(r.get()));
  if (!aheadFirst_) aheadFirst_ = std::move(r);
}

// Call `visit(value)` for each row read ahead, in order, where `value(field, text, len)`
// gives the row's values as pgBlockValue does.
template <typename F>
void PgConnection::pgEachAheadRow(F&& visit) const {
  for (const std::unique_ptr<RowBlock>& chunk : ahead_) {
    for (std::size_t row = 0; row < chunk->count; ++row)
      visit([&chunk, row](int field, const char*& text, int& len) {
        return pgBlockValue(*chunk, row, field, text, len);
      });
  }
}

// Describe the result set the rows read ahead belong to, hand over the columns and, at
// once, those rows.
void PgConnection::pgDescribeAhead() {
  pgDescribe(aheadFirst_.get());
  described_ = true;
  PgEvent columns = pgEvent(PgEvent::Kind::kColumns, gen_r_, pgIndex());
  columns.columns = rcolumns_;
  pgPush(std::move(columns));
  pending_ = pgNewBlock(rcolumns_.size());
  pendingCopy_ = false;
  pgEachAheadRow([this](auto&& value) { pgConvertRow(value); });
  pgClearAhead();
  pgPublishRows();
}

// Describe the result set `r` starts; size the columns that need it from the rows read
// ahead.
void PgConnection::pgDescribe(const PGresult* r) {
  const int n = PQnfields(r);
  rcolumns_.assign(static_cast<std::size_t>(n), ColumnDesc{});
  codes_.assign(static_cast<std::size_t>(n), VTVARCHAR);
  std::vector<LengthRule> rules(static_cast<std::size_t>(n), LengthRule::kFixed);
  for (int i = 0; i < n; ++i) {
    PgColumnKind kind = pgColumnKind(PQftype(r, i), PQfmod(r, i));
    rcolumns_[i].name = PQfname(r, i);
    rcolumns_[i].type = static_cast<std::uint8_t>(kind.code);
    rcolumns_[i].length = kind.length;
    codes_[i] = kind.code;
    if (kind.sizedFromValues) rules[i] = LengthRule::kLongest;
  }
  pgMoneyFromReadAhead(rules);
  ColumnSizer sizer(std::move(rules));
  pgSizeFromReadAhead(sizer);
  sizer.apply(rcolumns_);
  failures_.assign(static_cast<std::size_t>(n), 0);
}

// The server's money holds cents in 64 bits, the library's money form ten-thousandths: a
// money column some of whose read-ahead values do not fit that form is shown as numeric
// text instead, sized from its values, so that no value read ahead is lost.
void PgConnection::pgMoneyFromReadAhead(std::vector<LengthRule>& rules) {
  for (std::size_t i = 0; i < rcolumns_.size(); ++i) {
    if (codes_[i] != VTMONEY) continue;
    const int field = static_cast<int>(i);
    bool fits = true;
    pgEachAheadRow([&](auto&& value) {
      const char* text = nullptr;
      int len = 0;
      std::int64_t units = 0;
      if (fits && value(field, text, len)) fits = pgParseMoney(text, len, units);
    });
    if (fits) continue;
    const PgColumnKind numeric = pgColumnKind(kNumericOid, -1);
    codes_[i] = kPgMoneyAsNumeric;
    rcolumns_[i].type = static_cast<std::uint8_t>(numeric.code);
    rcolumns_[i].length = numeric.length;
    rules[i] = LengthRule::kLongest;
  }
}

// Give `sizer` the values of the rows read ahead, each in its binary form, and their NULLs;
// values that cannot be converted count for nothing.
void PgConnection::pgSizeFromReadAhead(ColumnSizer& sizer) {
  pgEachAheadRow([&](auto&& value) {
    for (std::size_t i = 0; i < rcolumns_.size(); ++i) {
      if (!sizer.needsValues(i)) continue;
      const char* text = nullptr;
      int len = 0;
      if (!value(static_cast<int>(i), text, len))
        sizer.addNull(i);
      else if (pgCellValue(codes_[i], text, len, scratch_))
        sizer.addValue(i, rcolumns_[i].type,
                       reinterpret_cast<const unsigned char*>(scratch_.data()),
                       static_cast<std::int32_t>(scratch_.size()));
    }
  });
}

// Convert one row into the pending block, and hand the block over when it is full or the
// waiting caller is due. `value(field, text, len)` gives each value as the server sent it
// (false for a NULL). A value that cannot be converted arrives as NULL and is counted; the
// statement's end reports the count.
template <typename F>
void PgConnection::pgConvertRow(F&& value) {
  RowBlock& block = *pending_;
  const std::size_t n = block.columns;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t offset = block.bytes.size();
    const char* text = nullptr;
    int len = 0;
    if (!value(static_cast<int>(i), text, len)) {
      block.cells.push_back(BlockCell{offset, 0, true});
      continue;
    }
    if (!pgCellValue(codes_[i], text, len, scratch_)) {
      ++failures_[i];
      block.cells.push_back(BlockCell{offset, 0, true});
      continue;
    }
    block.bytes.insert(block.bytes.end(), scratch_.begin(), scratch_.end());
    block.cells.push_back(BlockCell{offset, static_cast<std::int32_t>(scratch_.size()), false});
  }
  if (++block.count == 1) pendingSince_ = std::chrono::steady_clock::now();
  if (block.full() || pgPendingDue()) pgPublishRows();
}

// The end of a result set: a set without rows is described first.
void PgConnection::pgEndRows(const PGresult* r) {
  if (!described_) {
    pgDescribe(r);
    described_ = true;
    PgEvent columns = pgEvent(PgEvent::Kind::kColumns, gen_r_, pgIndex());
    columns.columns = rcolumns_;
    pgPush(std::move(columns));
  }
  pgPushEnd(pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex()));
}

// A statement without rows has ended; its count of rows changed, when it has one.
void PgConnection::pgEndCommand(const PGresult* r) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(r));
  PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
  end.outcome = Outcome{true, tuples[0] != '\0', 0};
  if (end.outcome.hasCount)
    end.outcome.count = static_cast<std::int32_t>(std::strtoll(tuples, nullptr, 10));
  pgPushEnd(std::move(end));
}

// Does the server count characters as UTF-8 code points (rather than bytes)?
bool PgConnection::pgUtf8() const {
  const char* encoding = PQparameterStatus(conn_.get(), "client_encoding");
  return encoding != nullptr &&
         (std::strcmp(encoding, "UTF8") == 0 || std::strcmp(encoding, "UNICODE") == 0);
}

// The position the server's message `m` (of result `r`) names in the statement running,
// unless it names one in a query of its own.
void PgConnection::pgStatementPosition(Message& m, const PGresult* r, bool utf8) const {
  const int index = pgIndex();
  if (m.position >= 0 || static_cast<std::size_t>(index) >= statements_.size()) return;
  m.position = pgBytePosition(statements_[static_cast<std::size_t>(index)],
                              PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION), utf8);
  if (m.position >= 0) m.statement = index;
}

// A statement has failed: the server's message, with the position it names in the
// statement, or the library's error when the server sent none (then the connection may
// be lost).
void PgConnection::pgEndError(const PGresult* r) {
  PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
  end.outcome = Outcome{false, false, 0};
  if (PQresultErrorField(r, PG_DIAG_SQLSTATE) != nullptr) {
    const bool utf8 = pgUtf8();
    Message m = pgMessageOf(r, kServerErrorLevel, utf8);
    pgStatementPosition(m, r, utf8);
    end.messages.push_back(std::move(m));
    if (pgEndsSession(r)) end.failure = PgEvent::Failure::kLoss;
  } else {
    end.failure = broken_ || PQstatus(conn_.get()) == CONNECTION_BAD ? PgEvent::Failure::kLoss
                                                                     : PgEvent::Failure::kIo;
    end.text = pgMessageLines(PQresultErrorMessage(r));
  }
  pgPushEnd(std::move(end));
}

}  // namespace vtlib::pg_backend
