// The walk of a tree on the real file system: its order, what it reports of
// each entry, and how it holds up when the tree changes under it or the
// system refuses.
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sources/tree_walk.h"
#include "system/path_rules.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using core::FailureReason;
using sources::WalkEntry;
using Call = testing::FakeHost::Call;

void Touch(const std::string& path) { std::ofstream(testing::PathOf(path), std::ios::binary).close(); }

// Makes the tree a list describes, below `root`: "a/" a folder, "a" an
// empty file, "a->b" a link to b, "a|" a named pipe, "a=" a socket.
void MakeTree(const std::string& root, const std::vector<std::string>& entries) {
  fs::create_directories(testing::PathOf(root));
  for (const std::string& entry : entries) {
    const std::size_t arrow = entry.find("->");
    if (arrow != std::string::npos) {
      fs::create_symlink(testing::PathOf(entry.substr(arrow + 2)),
                         testing::PathOf(root + "/" + entry.substr(0, arrow)));
      continue;
    }
    const std::string path = root + "/" + entry.substr(0, entry.size() - 1);
    switch (entry.back()) {
      case '/':
        fs::create_directories(testing::PathOf(path));
        break;
#ifndef _WIN32
      case '|':
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case '=': {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(listener);
        break;
      }
#endif
      default:
        Touch(std::string(root).append("/").append(entry));
        break;
    }
  }
}

std::string Word(FailureReason reason) {
  switch (reason) {
    case FailureReason::NotFound:
      return "not-found";
    case FailureReason::PermissionDenied:
      return "permission-denied";
    case FailureReason::LinkLoop:
      return "link-loop";
    case FailureReason::LinkToFolder:
      return "link-to-folder";
    case FailureReason::WalkedAlready:
      return "walked-already";
    case FailureReason::Moved:
      return "moved";
    case FailureReason::OtherFileSystem:
      return "other-file-system";
    case FailureReason::FolderLoop:
      return "folder-loop";
    default:
      return "other";
  }
}

// Each entry as "NAME" (a file to examine), "NAME not-a-file" or "NAME
// REASON", the name from `root` on, with '/' between folders.
std::vector<std::string> Walk(testing::FakeHost& host, const std::string& root, sources::TreeWalk::Options options = {},
                              const std::string& named = "") {
  sources::TreeWalk walk(host.system, options);
  const std::string start = root + named;
  EXPECT_TRUE(walk.Start(start));
  std::vector<std::string> seen;
  WalkEntry entry;
  while (walk.Next(entry)) {
    std::string name(entry.name.substr(root.size() - 1));
    for (char& c : name) {
      if (c == sys::FolderSeparator()) c = '/';
    }
    switch (entry.what) {
      case WalkEntry::What::Examine:
        // The entry's own name is what opens it within its folder.
        EXPECT_TRUE(entry.folder);
        EXPECT_EQ(sys::IsFolderSeparator(entry.name[entry.own_name_at - 1]), true) << name;
        break;
      case WalkEntry::What::NotAFile:
        name += " not-a-file";
        break;
      case WalkEntry::What::Failed:
        name.append(" ").append(Word(entry.reason));
        break;
    }
    seen.push_back(name);
  }
  return seen;
}

class TreeWalk : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const std::string root = dir.Path("t");
  testing::FakeHost host;
};

// The entries of each folder in byte order of their names, a folder's own
// right where it sorts; folders walked whole are not entries.
TEST_F(TreeWalk, EveryEntryInByteOrderEachFoldersOwnWhereItSorts) {
  // Capitals before small letters, as their bytes say (and no two names
  // that differ only in case, which Windows would take for one).
  MakeTree(root, {"b", "C", "a/", "a/z", "a.spr", "ab/", "ab/c/", "ab/c/d", "empty/", "a/y/"});
  const std::vector<std::string> expected = {"t/C", "t/a/z", "t/a.spr", "t/ab/c/d", "t/b"};
  EXPECT_EQ(Walk(host, root), expected);
  // Named with its separator at the end, none is added.
  EXPECT_EQ(Walk(host, root, {}, "/"), expected);
  EXPECT_EQ(host.open_folders, 0);
}

// Folders read ahead of the walk, on threads of their own, change nothing
// of what it reports or in what order.
TEST_F(TreeWalk, FoldersReadAheadChangeNothing) {
  std::vector<std::string> tree = {"b", "C", "a/", "a/z", "a.spr", "ab/", "ab/c/", "ab/c/d", "empty/", "a/y/"};
  for (int folder = 0; folder < 30; ++folder) {
    const std::string name = "many/f" + std::to_string(folder);
    tree.push_back(name + "/");
    tree.push_back(name + "/x");
    tree.push_back(name + "/sub/");
    tree.push_back(name + "/sub/y");
  }
  MakeTree(root, tree);
  using Ahead = sources::TreeWalk::Options::ReadAhead;
  const std::vector<std::string> expected = Walk(host, root, {.read_ahead = Ahead::Never});
  EXPECT_EQ(expected.size(), 5U + 60U);
  for (int round = 0; round < 5; ++round) EXPECT_EQ(Walk(host, root, {.read_ahead = Ahead::Always}), expected);
  EXPECT_GE(host.Count(Call::StartThread), 1);
  // Few folders open: the readers take theirs from folders still open.
  EXPECT_EQ(Walk(host, root, {.most_open = 1, .read_ahead = Ahead::Always}), expected);
  EXPECT_EQ(host.open_folders, 0);
}

// A file system that lists no types (some network ones) is asked entry by
// entry, with the same answer.
TEST_F(TreeWalk, ATypeTheListingLeftOutIsAsked) {
  MakeTree(root, {"b", "a/", "a/z", "c"});
  host.after_folder_read = [](sys::FolderListing& listing) {
    for (auto& entry : listing.entries) entry.type = sys::EntryType::Unknown;
  };
  EXPECT_EQ(Walk(host, root), (std::vector<std::string>{"t/a/z", "t/b", "t/c"}));
  EXPECT_EQ(host.Count(Call::EntryTypeAt), 4);
}

#ifndef _WIN32
TEST_F(TreeWalk, NamesThatAreNotUtf8SortByTheirBytes) {
  MakeTree(root, {"\xC3\xA9", "\xFF", "z", "\x01"});
  EXPECT_EQ(Walk(host, root), (std::vector<std::string>{"t/\x01", "t/z", "t/\xC3\xA9", "t/\xFF"}));
}

// Links are reported under their own names as what they lead to; links to
// folders are walked only when asked, and then never in a loop or twice.
TEST_F(TreeWalk, LinksAndWhatIsNoFile) {
  const std::vector<std::string> tree = {
      "d/",           "d/f",          "e/",      "e/up->..", "file->d/f", "nowhere->none",
      "loop1->loop2", "loop2->loop1", "to_d->d", "to_d2->d", "pipe|",     "socket=",
  };
  MakeTree(root, tree);
  const struct {
    const char* name;
    sources::TreeWalk::Options options;
    std::vector<std::string> expected;
  } cases[] = {
      {"links to folders not followed",
       {},
       {"t/d/f", "t/e/up link-to-folder", "t/file", "t/loop1 link-loop", "t/loop2 link-loop", "t/nowhere not-found",
        "t/pipe not-a-file", "t/socket not-a-file", "t/to_d link-to-folder", "t/to_d2 link-to-folder"}},
      {"followed once each",
       {.follow = true},
       {"t/d/f", "t/e/up link-loop", "t/file", "t/loop1 link-loop", "t/loop2 link-loop", "t/nowhere not-found",
        "t/pipe not-a-file", "t/socket not-a-file", "t/to_d walked-already", "t/to_d2 walked-already"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(host, root, c.options), c.expected);
  }
  // Followed, a folder reached first through a link is walked there.
  fs::remove_all(testing::PathOf(root));
  MakeTree(root, {"a->z", "z/", "z/f"});
  EXPECT_EQ(Walk(host, root, {.follow = true}), (std::vector<std::string>{"t/a/f", "t/z walked-already"}));
}

// Another file system is walked, as find walks it, unless the walk is told
// to keep to the named folder's; here it is reached through a link.
TEST_F(TreeWalk, AnotherFileSystemIsWalkedUnlessAskedNotTo) {
  struct stat here {};
  struct stat there {};
  const char* const other = "/dev/shm";
  if (::stat(dir.Path("").c_str(), &here) != 0 || ::stat(other, &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << other << " is not another file system here";
  }
  const std::string away = std::string(other) + "/tavik-walk-" + std::to_string(::getpid());
  fs::create_directories(testing::PathOf(away));
  Touch(away + "/f");
  MakeTree(root, {"a", "link->" + away});
  EXPECT_EQ(Walk(host, root, {.follow = true}), (std::vector<std::string>{"t/a", "t/link/f"}));
  EXPECT_EQ(Walk(host, root, {.follow = true, .one_file_system = true}),
            (std::vector<std::string>{"t/a", "t/link other-file-system"}));
  fs::remove_all(testing::PathOf(away));
}

// A named link to a folder is walked: the user named it.
TEST_F(TreeWalk, ANamedLinkToAFolderIsWalked) {
  MakeTree(root, {"d/", "d/f"});
  fs::create_symlink(testing::PathOf(root), testing::PathOf(dir.Path("link")));
  const std::string link = dir.Path("link");
  sources::TreeWalk walk(host.system, {});
  ASSERT_TRUE(walk.Start(link));
  WalkEntry entry;
  ASSERT_TRUE(walk.Next(entry));
  EXPECT_EQ(entry.name, link + "/d/f");
  EXPECT_FALSE(walk.Next(entry));
}

// A folder moved away mid-walk is never followed to where it went, and a
// folder put in its place is never walked as if it were the one listed.
TEST_F(TreeWalk, AFolderReplacedMidWalkIsReportedNotFollowed) {
  MakeTree(root, {"d1/", "d1/d2/", "d1/d2/d3/", "d1/d2/d3/f", "d1/d2/g", "d1/h"});
  host.after_folder_read = [this](sys::FolderListing& listing) {
    if (listing.entries.size() != 1 || listing.Name(listing.entries[0]) != "f") return;
    fs::rename(testing::PathOf(root + "/d1/d2/d3"), testing::PathOf(root + "/x3"));
    fs::rename(testing::PathOf(root + "/d1/d2"), testing::PathOf(root + "/x2"));
    fs::create_directory(testing::PathOf(root + "/d1/d2"));
    Touch(root + "/d1/d2/intruder");
  };
  // One folder open below the named one: the walk must find its way back.
  EXPECT_EQ(Walk(host, root, {.most_open = 1}), (std::vector<std::string>{"t/d1/d2/d3/f", "t/d1/d2 moved", "t/d1/h"}));
}

// A folder listed, then swapped for a link before the walk enters it, is
// never entered through the link: it is the link it now is, and leads out
// of the tree only where links to folders are followed.
TEST_F(TreeWalk, AFolderSwappedForALinkIsReportedAsTheLink) {
  MakeTree(root, {"a/", "a/f", "b"});
  const std::string away = dir.Path("away");
  MakeTree(away, {"secret"});
  host.after_folder_read = [&](sys::FolderListing& listing) {
    if (listing.entries.size() != 2) return;
    fs::remove_all(testing::PathOf(root + "/a"));
    fs::create_directory_symlink(testing::PathOf(away), testing::PathOf(root + "/a"));
  };
  EXPECT_EQ(Walk(host, root), (std::vector<std::string>{"t/a link-to-folder", "t/b"}));
  fs::remove(testing::PathOf(root + "/a"));
  MakeTree(root, {"a/", "a/f"});
  EXPECT_EQ(Walk(host, root, {.follow = true}), (std::vector<std::string>{"t/a/secret", "t/b"}));
}

// A folder that is one of its own ancestors, as a folder bind-mounted inside
// itself is, is reported and not walked, whether or not links are followed;
// a link back up keeps the word for links.
TEST_F(TreeWalk, AFolderInsideItselfIsAFolderLoop) {
  MakeTree(root, {"a/", "a/inner/", "a/inner/x", "a/plain", "a/up->" + root, "z"});
  sys::FileIdentity top;
  host.adjust_folder_identity = [&](const std::string& name, sys::FileIdentity& identity) {
    if (name == root) top = identity;
    if (name == "inner") identity = top;
  };
  EXPECT_EQ(Walk(host, root),
            (std::vector<std::string>{"t/a/inner folder-loop", "t/a/plain", "t/a/up link-to-folder", "t/z"}));
  EXPECT_EQ(Walk(host, root, {.follow = true}),
            (std::vector<std::string>{"t/a/inner folder-loop", "t/a/plain", "t/a/up link-loop", "t/z"}));
}

// With links followed, a folder walked as named is not walked again where
// the walk of a folder named after it meets it; a folder named after the
// walk of another met it is walked again all the same: the user named it.
TEST_F(TreeWalk, ANamedFolderIsWalkedOnceBelowAnotherAndAgainWhenNamed) {
  MakeTree(root, {"c/", "c/f", "g"});
  const struct {
    std::vector<std::string> named;
    std::vector<std::string> expected;
  } cases[] = {
      {{root + "/c", root}, {"t/c/f", "t/c walked-already", "t/g"}},
      {{root, root + "/c"}, {"t/c/f", "t/g", "t/c/f"}},
  };
  for (const auto& c : cases) {
    sources::TreeWalk walk(host.system, {.follow = true});
    std::vector<std::string> seen;
    for (const std::string& named : c.named) {
      ASSERT_TRUE(walk.Start(named));
      WalkEntry entry;
      while (walk.Next(entry)) {
        std::string shown(entry.name.substr(root.size() - 1));
        if (entry.what == WalkEntry::What::Failed) shown.append(" ").append(Word(entry.reason));
        seen.push_back(shown);
      }
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// The kernel's pseudo file systems are never walked, named or met through
// a link: each such folder is one record.
TEST_F(TreeWalk, APseudoFileSystemIsNeverWalked) {
  struct stat info {};
  if (::stat("/proc/sys/fs", &info) != 0) GTEST_SKIP() << "no /proc here";
  MakeTree(root, {"fs->/proc/sys/fs", "a"});
  EXPECT_EQ(Walk(host, root, {.follow = true}), (std::vector<std::string>{"t/a", "t/fs not-a-file"}));
  sources::TreeWalk walk(host.system, {});
  ASSERT_TRUE(walk.Start("/proc/sys/fs"));
  WalkEntry entry;
  ASSERT_TRUE(walk.Next(entry));
  EXPECT_EQ(entry.what, WalkEntry::What::NotAFile);
  EXPECT_EQ(entry.name, "/proc/sys/fs");
  EXPECT_FALSE(walk.Next(entry));
  EXPECT_EQ(host.open_folders, 0);
}
#endif

// Only the deepest folders stay open; those closed are opened again on the
// way back, and a folder that merely lost its child keeps its place.
TEST_F(TreeWalk, ADeepTreeKeepsFewFoldersOpen) {
  std::vector<std::string> tree;
  std::string path;
  std::vector<std::string> expected;
  for (int depth = 0; depth < 40; ++depth) {
    path.append("d").append(std::to_string(depth % 10)).append("/");
    tree.push_back(path);
    tree.push_back(path + "a");
    tree.push_back(path + "z");
  }
  MakeTree(root, tree);
  // Each folder's a, then the folder below, then its z.
  std::string shown = "t/";
  for (int depth = 0; depth < 40; ++depth) {
    shown.append("d").append(std::to_string(depth % 10)).append("/");
    expected.push_back(shown + "a");
  }
  for (std::size_t depth = 40; depth > 0; --depth) {
    const std::string& a = expected[depth - 1];
    std::string z = a.substr(0, a.size() - 1);
    z.append("z");
    expected.push_back(std::move(z));
  }
  // Not read ahead: folders read ahead hold handles of their own, as many
  // as the storage is slow, which is another bound.
  const sources::TreeWalk::Options options{.most_open = 3, .read_ahead = sources::TreeWalk::Options::ReadAhead::Never};
  EXPECT_EQ(Walk(host, root, options), expected);
  // The named folder, three below it, and one opened again before the one
  // below it is let go of.
  EXPECT_LE(host.most_open_folders, 5);
  EXPECT_EQ(host.open_folders, 0);
  // A second deep branch after the first is spared as the first was.
  std::vector<std::string> second;
  second.reserve(tree.size());
  for (const std::string& folder : tree) second.push_back("e/" + folder);
  MakeTree(root, second);
  testing::FakeHost again;
  const std::vector<std::string> both = Walk(again, root, options);
  EXPECT_EQ(both.size(), 2 * expected.size());
  EXPECT_LE(again.most_open_folders, 5);
  EXPECT_EQ(again.open_folders, 0);
}

// A folder that does not open, or cannot be read to its end, is a record
// of its own; the walk goes on.
TEST_F(TreeWalk, AFolderThatCannotBeReadIsARecord) {
  MakeTree(root, {"a/", "a/f", "b/", "b/f", "c"});
  const struct {
    const char* name;
    Call call;
    std::string folder;
    std::vector<std::string> expected;
  } cases[] = {
      {"a folder that does not open", Call::OpenFolder, "a", {"t/a permission-denied", "t/b/f", "t/c"}},
      {"a folder that cannot be read", Call::ReadFolder, "b", {"t/a/f", "t/b permission-denied", "t/c"}},
      {"the named folder cannot be read", Call::ReadFolder, root, {"t permission-denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    local.Fail(c.call, c.folder, testing::kAccessDenied);
    EXPECT_EQ(Walk(local, root), c.expected);
    EXPECT_EQ(local.open_folders, 0);
  }
}

TEST_F(TreeWalk, WhatIsNoFolderIsNotWalked) {
  MakeTree(root, {"f"});
  sources::TreeWalk walk(host.system, {});
  EXPECT_FALSE(walk.Start(root + "/f"));
  EXPECT_FALSE(walk.Start(root + "/none"));
  EXPECT_FALSE(walk.Start(""));
  EXPECT_FALSE(walk.Start(std::string("t\0x", 3)));
  // The system would see only the folder before the NUL, and walk it.
  EXPECT_FALSE(walk.Start(root + std::string("\0x", 2)));
  EXPECT_EQ(host.open_folders, 0);
}

}  // namespace
}  // namespace tavik
