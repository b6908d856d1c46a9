#pragma once

#include <memory>

#include "sources/tree_walk.h"
#include "system/host.h"

namespace tavik::sources {

// A walk's folders as a thread with a table of handles of its own reaches
// them (see sys::Host::OwnHandleTable): each borrowed from the process's
// table, checked to be the folder walked, and kept while its entries come,
// which they do a folder at a time; let go of when another's come.
class BorrowedFolders {
 public:
  // `process` as sys::Host::OpenProcess gave it, before this thread took
  // its own table.
  BorrowedFolders(sys::Host& host, sys::HostHandle process) : host_(host), process_(process) {}
  BorrowedFolders(const BorrowedFolders&) = delete;
  BorrowedFolders& operator=(const BorrowedFolders&) = delete;
  ~BorrowedFolders() { Release(); }

  // This thread's handle for `folder`, or a negative error number.
  sys::HostHandle For(const std::shared_ptr<const Folder>& folder);

 private:
  void Release();

  sys::Host& host_;
  sys::HostHandle process_;
  // Held, so that the folder's own handle stays the one borrowed.
  std::shared_ptr<const Folder> folder_;
  sys::HostHandle handle_ = sys::kNoFolder;
};

}  // namespace tavik::sources
