// seams.h: how the session's tests replace what a piece of the session calls. Each seam
// is a struct of operations (BatchWaitOps, CmdbufAllocOps) held in one global, with a
// function giving the defaults; production code never changes it. A test swaps in its own
// operations for one scope with ScopedOps, which puts the previous ones back.
#pragma once

// Replaces `slot` by `replacement` for the lifetime of the object, then restores what
// was there before, also when the test ends early. Not copyable.
template <typename Ops>
class ScopedOps {
 public:
  ScopedOps(Ops& slot, const Ops& replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedOps() { slot_ = saved_; }
  ScopedOps(const ScopedOps&) = delete;
  ScopedOps& operator=(const ScopedOps&) = delete;

 private:
  Ops& slot_;
  const Ops saved_;
};
