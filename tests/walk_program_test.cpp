// The built program walking trees that change under it or lead where no
// walk should go: a folder moved while the walk is inside it, an entry
// swapped for a link to a pipe or a device, the kernel's pseudo file
// systems, and a folder mounted inside itself.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

using Walk = Program;

// A --jsonl record of a file this test made with SingleFile(160, 100, 4, 400).
std::string Ok(const std::string& name) {
  return R"({"name":")" + name +
         R"(","status":"ok","format":"SPR","runs":200,"width":160,"height":100,"colors":16,"error":null,"size":400,"reason":null})"
         "\r\n";
}

std::string Refused(const std::string& name, const std::string& status, const std::string& reason) {
  return R"({"name":")" + name + R"(","status":")" + status +
         R"(","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":null,"reason":")" +
         reason + "\"}\r\n";
}

// Only system calls: it runs in the lease holder's own process.
void WriteFile(const std::string& path, const testing::Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror(path.c_str());
  ::close(fd);
}

// A folder moved away while the walk is inside it, at the moment the walk
// opens one of its files (the break of a lease on it), leaves no record
// that names a path no longer leading to what was read: the folder gets
// one record, `moved`, in the place of all that is left of it, with one
// job and with the default alike.
TEST_F(Walk, AFolderMovedWhileWalkedIsOneMovedRecord) {
  const testing::Bytes single = testing::SingleFile(160, 100, 4, 400);
  const testing::Bytes packed = testing::PackedFile(320, 200, 8, 300);
  const std::string root = dir.Path("r1");
  for (const std::string jobs : {"1", "32"}) {
    SCOPED_TRACE("--jobs " + jobs);
    fs::remove_all(root);
    fs::remove_all(dir.Path("r1moved"));
    fs::create_directories(root + "/A/sub");
    fs::create_directories(root + "/B");
    for (const char* file : {"r1/0.spr", "r1/A/m.spr", "r1/A/sub/x.spr", "r1/A/z.spr", "r1/A/zz.spr", "r1/B/f.spr"}) {
      dir.Write(file, single);
    }
    const std::string moved = dir.Path("r1moved");
    const pid_t holder = testing::StartLeaseHolder(root + "/A/m.spr", [&] {
      if (::rename((root + "/A").c_str(), moved.c_str()) != 0 || ::mkdir((root + "/A").c_str(), 0700) != 0) return;
      WriteFile(root + "/A/z.spr", packed);
      WriteFile(moved + "/zz.spr", packed);
    });
    if (holder < 0) GTEST_SKIP() << "this file system or user cannot take a lease";
    const testing::Outcome outcome = Run({"--jsonl", "--recursive", "--jobs", jobs, root});
    EXPECT_EQ(testing::WaitForProgram(holder), 0) << "the lease was never asked for";
    EXPECT_EQ(outcome.out, Ok(root + "/0.spr") + Refused(root + "/A", "missing", "moved") + Ok(root + "/B/f.spr"));
    EXPECT_EQ(outcome.status, 1);
  }
}

// An entry listed as a file, then swapped for a link to a named pipe or a
// device outside the tree, is never opened through the link (a pipe's
// writer waiting for a reader would wake, a device's driver would hear of
// it): it is reported as what the link leads to. So is a link whose file
// is swapped for a link to one as the walk opens it.
TEST_F(Walk, AnEntrySwappedForALinkToAPipeOrADeviceIsNeverOpened) {
  const std::string pipe = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = dir.Path("null");
  std::vector<std::string> targets = {pipe};
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) targets.push_back(device);
  const std::string root = dir.Path("t");
  const std::string swapped = root + "/b.spr";
  const std::string target = dir.Path("target.spr");
  for (const bool listed_as_link : {false, true}) {
    for (const std::string& leads_to : targets) {
      SCOPED_TRACE((listed_as_link ? "a link retargeted to " : "a file swapped for a link to ") + leads_to);
      fs::remove_all(root);
      fs::remove(target);
      fs::create_directories(root);
      dir.Write("t/a.spr", testing::SingleFile(160, 100, 4, 400));
      dir.Write("target.spr", testing::SingleFile(160, 100, 4, 400));
      if (listed_as_link) {
        fs::create_symlink(target, swapped);
      } else {
        dir.Write("t/b.spr", testing::SingleFile(160, 100, 4, 400));
      }
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, leads_to.c_str(), IN_OPEN), 0);
      // Listed as a link, the lease is on the file it leads to, which the
      // walk opens through the link.
      // Swapped at once, by a rename, as a program replacing a name does.
      const pid_t holder = testing::StartLeaseHolder(listed_as_link ? target : root + "/a.spr", [&] {
        const std::string aside = dir.Path("link");
        if (::symlink(leads_to.c_str(), aside.c_str()) != 0 || ::rename(aside.c_str(), swapped.c_str()) != 0) {
          std::perror("swap");
        }
      });
      if (holder < 0) {
        ::close(watch);
        GTEST_SKIP() << "this file system or user cannot take a lease";
      }
      const testing::Outcome outcome = Run({"--jsonl", "--recursive", "--jobs", "1", root});
      EXPECT_EQ(testing::WaitForProgram(holder), 0) << "the lease was never asked for";
      EXPECT_EQ(outcome.out, Ok(root + "/a.spr") + Refused(swapped, "invalid", "not-a-file"));
      EXPECT_EQ(outcome.status, 1);
      char events[4096];
      EXPECT_LT(::read(watch, events, sizeof events), 0) << leads_to << " was opened";
      ::close(watch);
    }
  }
}

// A file swapped for a link to a folder after the listing is what the walk
// says of any link to a folder it meets: `link-to-folder`, never walked.
TEST_F(Walk, AnEntrySwappedForALinkToAFolderIsALinkToAFolder) {
  const std::string root = dir.Path("t");
  const std::string swapped = root + "/b.spr";
  const std::string folder = dir.Path("elsewhere");
  fs::create_directories(root);
  fs::create_directories(folder);
  dir.Write("elsewhere/inside.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("t/a.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("t/b.spr", testing::SingleFile(160, 100, 4, 400));
  const pid_t holder = testing::StartLeaseHolder(root + "/a.spr", [&] {
    const std::string aside = dir.Path("link");
    if (::symlink(folder.c_str(), aside.c_str()) != 0 || ::rename(aside.c_str(), swapped.c_str()) != 0) {
      std::perror("swap");
    }
  });
  if (holder < 0) GTEST_SKIP() << "this file system or user cannot take a lease";
  const testing::Outcome outcome = Run({"--jsonl", "--recursive", "--jobs", "1", root});
  EXPECT_EQ(testing::WaitForProgram(holder), 0) << "the lease was never asked for";
  EXPECT_EQ(outcome.out, Ok(root + "/a.spr") + Refused(swapped, "missing", "link-to-folder"));
  EXPECT_EQ(outcome.status, 1);
}

// The kernel's pseudo file systems are never read, in any form, named or
// met in a walk: each such file or folder is `invalid` with `not-a-file`,
// and the one-file form shows it as it shows any file that is no picture.
TEST_F(Walk, PseudoFileSystemsAreNeverRead) {
  // A file of /proc that nothing else opens, to see that the walk never
  // opens it either.
  const std::string quiet = "/proc/sys/fs/lease-break-time";
  if (::access("/proc/version", R_OK) != 0 || ::access(quiet.c_str(), R_OK) != 0) GTEST_SKIP() << "no /proc here";
  const std::string list = dir.Write("list", testing::Text("/proc/version\n"));
  const std::string tree = dir.Path("t");
  fs::create_directories(tree);
  dir.Write("t/a.spr", testing::SingleFile(160, 100, 4, 400));
  fs::create_symlink(quiet, tree + "/version");
  fs::create_symlink("/proc/sys/fs", tree + "/fs");
  const std::string version = Refused("/proc/version", "invalid", "not-a-file");
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {"a record", {"--jsonl", "/proc/version"}, version},
      {"in a list", {"--jsonl", "--from", list}, version},
      {"named to a walk", {"--jsonl", "--recursive", "/proc/version"}, version},
      {"a folder named to a walk",
       {"--jsonl", "--recursive", "/proc/sys/fs"},
       Refused("/proc/sys/fs", "invalid", "not-a-file")},
      {"met through links",
       {"--jsonl", "--recursive", "--follow", tree},
       Ok(tree + "/a.spr") + Refused(tree + "/fs", "invalid", "not-a-file") +
           Refused(tree + "/version", "invalid", "not-a-file")},
      {"--csv",
       {"--csv", "/proc/version"},
       "name,name_base64,status,format,runs,width,height,colors,error,size,reason\r\n"
       "/proc/version,,invalid,,,,,,,,not-a-file\r\n"},
      {"--each", {"--each", "/proc/version"}, std::string("/proc/version: ") + kInvalid},
      {"the one-file form", {"/proc/version"}, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, quiet.c_str(), IN_OPEN), 0);
    const testing::Outcome outcome = Run(c.words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 1);
    // Met through a link, it is not even opened.
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << quiet << " was opened";
    ::close(watch);
  }
}

// A folder bind-mounted inside itself is reported as a loop of folders and
// not walked, with links followed or not; find reports the same loop.
TEST_F(Walk, AFolderMountedInsideItselfIsAFolderLoop) {
  if (testing::RunProgram("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}).status != 0) {
    GTEST_SKIP() << "no private mount namespace can be made here (unshare -m)";
  }
  const std::string root = dir.Path("bm");
  fs::create_directories(root + "/a/inner");
  dir.Write("bm/a/plain.spr", testing::SingleFile(160, 100, 4, 400));
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--follow"}}) {
    SCOPED_TRACE(options.empty() ? "links not followed" : "links followed");
    std::vector<std::string> words = {"-m",
                                      "--propagation",
                                      "private",
                                      "/bin/sh",
                                      "-c",
                                      R"(mount --bind "$1" "$1/a/inner" || exit 77; shift; exec "$@")",
                                      "sh",
                                      root,
                                      ProgramUnderTest(),
                                      "--jsonl",
                                      "--recursive"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(root);
    const testing::Outcome outcome = testing::RunProgram("/usr/bin/unshare", words);
    if (outcome.status == 77) GTEST_SKIP() << "mount --bind is not permitted here: " << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, Refused(root + "/a/inner", "missing", "folder-loop") + Ok(root + "/a/plain.spr"));
    EXPECT_EQ(outcome.status, 1);
  }
}

// With links followed, a folder named before the folder above it is not
// walked again below that one: it is `walked-already`, in those words.
TEST_F(Walk, AFolderNamedBeforeItsParentIsWalkedOnce) {
  const std::string root = dir.Path("p");
  fs::create_directories(root + "/c");
  dir.Write("p/c/f.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("p/g.spr", testing::SingleFile(160, 100, 4, 400));
  const testing::Outcome outcome = Run({"--jsonl", "--recursive", "--follow", root + "/c", root});
  EXPECT_EQ(outcome.out,
            Ok(root + "/c/f.spr") + Refused(root + "/c", "missing", "walked-already") + Ok(root + "/g.spr"));
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
}  // namespace tavik
