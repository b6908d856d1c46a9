#include "sources/borrowed_folders.h"

namespace tavik::sources {

sys::HostHandle BorrowedFolders::For(const std::shared_ptr<const Folder>& folder) {
  if (folder == folder_) return handle_;
  Release();
  sys::FileIdentity identity;
  const sys::HostHandle handle = host_.BorrowFolder(process_, folder->Handle(), identity);
  if (handle < 0) return handle;
  // The same open folder, which the walk holds open: anything else would
  // send its entries elsewhere.
  if (!sys::SameFile(identity, folder->Identity())) {
    host_.CloseFolder(handle);
    return -host_.NotAFolderError();
  }
  folder_ = folder;
  handle_ = handle;
  return handle_;
}

void BorrowedFolders::Release() {
  if (handle_ != sys::kNoFolder) host_.CloseFolder(handle_);
  handle_ = sys::kNoFolder;
  folder_.reset();
}

}  // namespace tavik::sources
