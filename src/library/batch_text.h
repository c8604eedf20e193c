// batch_text.h: how the vt front turns the command text into the Batch a backend runs
// (backend.h): the scanner's statements, where each lies in the text, the compute
// clauses taken off, and for a backend whose engine finds statement ends itself the text
// that engine gets. Part of the vt front; knows no engine API.
#pragma once

#include <string_view>

#include "backend.h"
#include "compute/compute.h"
#include "front.h"

namespace vtlib {

// Make the batch of `text` for `conn`: cut it through `recut` (which keeps the text for
// cutting the rest again) with the backend's string rules, and take the compute clauses
// off through `compute` (ComputeSource::prepare: it is then ready to read the events of
// `inner`, `conn` itself or a source over it, for this batch). Returns true when some
// statement had compute clauses (read `inner` through `compute`). May throw
// std::bad_alloc.
bool buildBatch(std::string_view text, Connection& conn, ResultSource& inner, FrontRecut& recut,
                ComputeSource& compute, Batch& batch);

// Give each of statements[from...] the ';' that ends it in `text`, when it has one, with
// the blanks before that ';': the server then gets the statement as the text holds it,
// and names the ';' in its messages as it does for any client. Compute clauses, which
// `compute` took off, are overwritten by blanks (their line ends kept), so that every
// offset in the statement is still one in `text`. `spans[k]` is where statement from + k
// lies in `text`. Requires: compute.prepare() or rescan() has seen statements[from...].
void endStatements(std::string_view text, const std::vector<StatementSpan>& spans,
                   std::vector<std::string>& statements, std::size_t from,
                   const ComputeSource& compute);

}  // namespace vtlib
