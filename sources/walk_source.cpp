/*
 * Turns what a folder walk meets into entries for the sink, one at a time, until the walk ends or
 * the sink returns false. Files to examine carry how to reach them; the others carry a finished
 * result.
 */
#include "sources/walk_source.h"

namespace tavik::sources {

Yielded WalkSource::Yield(std::string_view name, bool /*lasting*/, const EntrySink& sink) {
  if (!walk_.Start(name)) return {};
  WalkEntry walked;
  while (walk_.Next(walked)) {
    Entry entry;
    entry.name = walked.name;
    entry.reach.walk = walked.walk;
    // Declared outside the switch because entry.known points at it until the sink returns; it is
    // gone at the next turn.
    core::FileResult known;
    switch (walked.what) {
      case WalkEntry::What::Examine:
        entry.reach.via = Reach::Via::InFolder;
        entry.reach.folder = std::move(walked.folder);
        entry.reach.own_name_at = walked.own_name_at;
        entry.reach.folder_length = walked.folder_length;
        entry.reach.link = walked.link;
        break;
      case WalkEntry::What::NotAFile:
        known.outcome = core::Outcome::Invalid;
        known.invalid = core::InvalidReason::NotAFile;
        entry.known = &known;
        break;
      case WalkEntry::What::Failed:
        known.outcome = core::Outcome::Missing;
        known.reason = walked.reason;
        entry.known = &known;
        break;
    }
    if (!sink(entry)) break;
  }
  return {Yielded::Outcome::Done, {}, {}};
}

}  // namespace tavik::sources
