#include "fileio/tree_walk.h"

#include <algorithm>

#include "fileio/system_names.h"

namespace tavik::fileio {
namespace {

bool EndsWithSeparator(std::string_view path) { return !path.empty() && IsFolderSeparator(path.back()); }

FailureReason ReasonOfResult(std::int64_t result) { return ReasonOf(static_cast<int>(-result)); }

}  // namespace

void TreeWalk::Failed(WalkEntry& entry, FailureReason reason) const {
  entry.what = WalkEntry::What::Failed;
  entry.reason = reason;
  entry.name = path_;
  entry.own_name_at = 0;
  entry.folder.reset();
}

void TreeWalk::SetName(const Level& level, std::string_view own_name, WalkEntry& entry) {
  path_.resize(level.path_length);
  if (!EndsWithSeparator(path_)) path_ += FolderSeparator();
  entry.own_name_at = path_.size();
  path_.append(own_name);
  entry.name = path_;
}

bool TreeWalk::Start(std::string_view name) {
  levels_.clear();
  below_.reset();
  spare_from_ = 0;
  start_record_ = false;
  // The system would see only the part before a NUL: another folder.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  path_.assign(name);
  bool has_record = false;
  if (!Enter(kNoFolder, path_.c_str(), true, start_entry_, has_record)) {
    levels_.clear();
    return false;
  }
  start_record_ = has_record;
  return true;
}

bool TreeWalk::Enter(HostHandle at, const char* name, bool through_link, WalkEntry& entry, bool& has_record) {
  Host& host = system_.host;
  const bool named = levels_.empty();
  FileIdentity identity;
  const HostHandle handle =
      CallHonouringBreaks(system_, [&] { return host.OpenFolder(at, name, named || through_link, identity); });
  if (handle < 0) {
    Failed(entry, ReasonOfResult(handle));
    return false;
  }
  auto folder = std::make_shared<const Folder>(host, handle);
  if (named) {
    root_device_ = identity.device;
  } else if (options_.one_file_system && identity.device != root_device_) {
    Failed(entry, FailureReason::OtherFileSystem);
    return false;
  }
  if (options_.follow && !named) {
    const bool above = std::any_of(levels_.begin(), levels_.end(),
                                   [&](const Level& level) { return SameFile(level.identity, identity); });
    if (above) {
      Failed(entry, FailureReason::LinkLoop);
      return false;
    }
    if (!walked_.insert({identity.device, identity.file}).second) {
      Failed(entry, FailureReason::WalkedAlready);
      return false;
    }
  } else if (options_.follow) {
    walked_.insert({identity.device, identity.file});
  }
  Level level;
  level.identity = identity;
  level.through_link = through_link && !named;
  level.path_length = path_.size();
  const int read = host.ReadFolder(handle, level.listing);
  const std::string_view names = level.listing.names;
  std::sort(level.listing.entries.begin(), level.listing.entries.end(),
            [names](const FolderListing::Entry& a, const FolderListing::Entry& b) {
              return names.substr(a.offset, a.length) < names.substr(b.offset, b.length);
            });
  level.folder = std::move(folder);
  levels_.push_back(std::move(level));
  SpareHandles();
  has_record = read < 0;
  // The entries read before the failure are still walked, after the
  // folder's own record.
  if (has_record) Failed(entry, ReasonOfResult(read));
  return true;
}

void TreeWalk::SpareHandles() {
  std::size_t open = 0;
  for (std::size_t at = spare_from_; at < levels_.size(); ++at) open += levels_[at].folder ? 1 : 0;
  // The deepest folder is the one being walked: it stays open.
  // The named folder stays open too: a folder closed below it can always be
  // reached again from there.
  spare_from_ = std::max<std::size_t>(spare_from_, 1);
  while (open > options_.most_open && spare_from_ + 1 < levels_.size()) {
    Level& level = levels_[spare_from_];
    if (level.folder) {
      level.folder.reset();
      --open;
    }
    ++spare_from_;
  }
}

std::shared_ptr<const Folder> TreeWalk::OpenAs(HostHandle at, const char* name, bool follow,
                                               const FileIdentity& expected) const {
  Host& host = system_.host;
  FileIdentity identity;
  const HostHandle handle = host.OpenFolder(at, name, follow, identity);
  if (handle < 0) return nullptr;
  auto folder = std::make_shared<const Folder>(host, handle);
  if (!SameFile(identity, expected)) return nullptr;
  return folder;
}

bool TreeWalk::Reopen(std::size_t depth) {
  Level& level = levels_[depth];
  // The ".." of the folder just left, unless that was reached through a
  // link or has moved itself.
  if (below_) level.folder = OpenAs(below_->Handle(), "..", false, level.identity);
  if (level.folder) return true;
  // Down by name from the nearest folder still open (the named one always
  // is), each folder on the way found to be the one walked.
  std::size_t open = depth;
  while (!levels_[open].folder) --open;
  std::shared_ptr<const Folder> at = levels_[open].folder;
  std::string name;
  for (std::size_t next = open + 1; next <= depth && at; ++next) {
    const std::size_t start = levels_[next - 1].path_length;
    const std::size_t own = EndsWithSeparator(std::string_view(path_).substr(0, start)) ? start : start + 1;
    name.assign(path_, own, levels_[next].path_length - own);
    at = OpenAs(at->Handle(), name.c_str(), levels_[next].through_link, levels_[next].identity);
  }
  level.folder = std::move(at);
  return level.folder != nullptr;
}

bool TreeWalk::Next(WalkEntry& entry) {
  if (start_record_) {
    start_record_ = false;
    entry = start_entry_;
    return true;
  }
  while (!levels_.empty()) {
    const std::size_t depth = levels_.size() - 1;
    spare_from_ = std::min(spare_from_, std::max<std::size_t>(depth, 1));
    if (!levels_[depth].folder && !Reopen(depth)) {
      // No longer where the walk left it: the rest of its entries cannot be
      // reached, and the record says so.
      path_.resize(levels_[depth].path_length);
      Failed(entry, FailureReason::Moved);
      levels_.pop_back();
      below_.reset();
      return true;
    }
    below_.reset();
    Level& level = levels_[depth];
    if (level.next == level.listing.entries.size()) {
      below_ = std::move(level.folder);
      levels_.pop_back();
      continue;
    }
    const FolderListing::Entry& listed = level.listing.entries[level.next++];
    SetName(level, level.listing.Name(listed), entry);
    const std::shared_ptr<const Folder> folder = level.folder;
    const char* const own_name = path_.c_str() + entry.own_name_at;
    Host& host = system_.host;
    EntryType type = listed.type;
    if (type == EntryType::Unknown) {
      const int asked = host.EntryTypeAt(folder->Handle(), own_name, false, type);
      if (asked < 0) {
        Failed(entry, ReasonOfResult(asked));
        return true;
      }
    }
    const bool link = type == EntryType::Link;
    if (link) {
      // Reported under its own name, as what it leads to.
      const int asked = host.EntryTypeAt(folder->Handle(), own_name, true, type);
      if (asked < 0) {
        Failed(entry, ReasonOfResult(asked));
        return true;
      }
      if (type == EntryType::Folder && !options_.follow) {
        Failed(entry, FailureReason::LinkToFolder);
        return true;
      }
    }
    switch (type) {
      case EntryType::File:
        entry.what = WalkEntry::What::Examine;
        entry.folder = folder;
        entry.reason = FailureReason::Other;
        return true;
      case EntryType::Folder: {
        bool has_record = false;
        if (!Enter(folder->Handle(), own_name, link, entry, has_record) || has_record) return true;
        continue;
      }
      case EntryType::Link:
      case EntryType::Special:
      case EntryType::Unknown:
        break;
    }
    entry.what = WalkEntry::What::NotAFile;
    entry.folder.reset();
    entry.reason = FailureReason::Other;
    return true;
  }
  below_.reset();
  return false;
}

}  // namespace tavik::fileio
