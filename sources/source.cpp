/*
 * Asks sources in turn to yield entries for a name, then examines an entry by the way it is
 * reached: within an open folder, by URL or by path. Only the URL way can also be started with a
 * callback.
 */
#include "sources/source.h"

#include "sources/examination.h"
#include "sources/tree_walk.h"
#include "sources/urls/remote.h"
#include "sources/urls/remote_names.h"

namespace tavik::sources {

// Takes whatever name it is given and never answers NotMine, so YieldFrom asks no source placed
// after this one.
Yielded PathSource::Yield(std::string_view name, bool lasting, const EntrySink& sink) {
  Entry entry;
  entry.name = name;
  entry.lasting = lasting;
  sink(entry);
  return {Yielded::Outcome::Done, {}, {}};
}

Yielded YieldFrom(std::span<Source* const> sources, std::string_view name, bool lasting, const EntrySink& sink) {
  for (Source* source : sources) {
    Yielded yielded = source->Yield(name, lasting, sink);
    if (yielded.outcome != Yielded::Outcome::NotMine) return yielded;
  }
  return {};
}

core::FileResult Examine(const sys::System& system, std::string_view name, const Reach& reach,
                         const ExamineOptions& options) {
  switch (reach.via) {
    case Reach::Via::InFolder:
      // kNoFolder in `own_handle` selects the folder's own handle instead.
      return ExamineEntry(system, name, reach.own_name_at, *reach.folder,
                          reach.own_handle != sys::kNoFolder ? reach.own_handle : reach.folder->Handle(),
                          reach.folder_length, reach.link, options.may_wait);
    case Reach::Via::Url:
      return ExamineRemote(system, *reach.remote, name, options.cause);
    case Reach::Via::Path:
      break;
  }
  return ExamineFile(system, name, options.list, options.may_wait, options.before_waiting);
}

bool StartExamining(const sys::System& system, std::string_view name, const Reach& reach,
                    std::function<void(const core::FileResult&)> done) {
  // On false nothing was started and `done` is never called.
  if (reach.via != Reach::Via::Url) return false;
  ExamineRemoteThen(system, *reach.remote, name, std::move(done));
  return true;
}

// For a URL the result points into `holder`, which must outlive it unchanged; otherwise `holder`
// is left untouched.
std::string_view NameToShow(std::string_view name, const Reach& reach, std::string& holder) {
  if (reach.via != Reach::Via::Url) return name;
  holder = WithoutUserInfo(name);
  return holder;
}

}  // namespace tavik::sources
