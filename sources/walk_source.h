#pragma once

#include <string_view>

#include "sources/source.h"
#include "sources/tree_walk.h"

namespace tavik::sources {

// A name that opens as a folder stands for the tree below it, walked as
// TreeWalk walks: its files to examine within their folders, and the
// records of what the walk met and did not open.
class WalkSource final : public Source {
 public:
  WalkSource(const sys::System& system, TreeWalk::Options options) : walk_(system, options) {}
  Yielded Yield(std::string_view name, bool lasting, const EntrySink& sink) override;

 private:
  TreeWalk walk_;
};

}  // namespace tavik::sources
