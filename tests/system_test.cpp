#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/console.h"
#include "sources/input.h"
#include "sources/name_list.h"
#include "system/process.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using sources::Input;
using testing::FakeHost;
using testing::TempDir;
using Call = FakeHost::Call;

// What a reading of the first bytes delivered, as text.
std::string Bytes(const Input::HeadRead& read) { return {read.bytes.begin(), read.bytes.end()}; }

// One file's examination read through the steps of its Input, each of which
// returns what came of it.
class Files : public ::testing::Test {
 protected:
  TempDir dir;
  std::string ten = dir.Write("ten", testing::Text("0123456789"));
  testing::RealSystem real;
};

// A file shorter than what is asked for gives what it holds and stays open;
// whether that is too short is the core's to say.
TEST_F(Files, ShortReadGivesWhatArrivedAndLeavesTheFileOpen) {
  FakeHost host;
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  const Input::HeadRead read = input.ReadHead(16);
  EXPECT_TRUE(read.delivered);
  EXPECT_EQ(Bytes(read), "0123456789");
  EXPECT_FALSE(read.unsettled);
  EXPECT_EQ(host.open_handles, 1);
  EXPECT_EQ(input.Finish(), 0);
  EXPECT_EQ(host.open_handles, 0);
}

// A file that did not open says why, and every step after it says it has
// nothing, without reaching the host.
TEST_F(Files, StepsOnAFileThatDidNotOpenSaySo) {
  const std::string missing = dir.Path("missing");
  const std::string folder = dir.Path("");
  const struct {
    const char* name;
    const std::string& path;
    core::FailureReason reason;
  } cases[] = {
      {"missing", missing, core::FailureReason::NotFound},
      // Windows refuses a folder as access denied, but says what it is.
      {"a folder", folder, core::FailureReason::IsADirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    Input input(host.system, c.path.c_str());
    EXPECT_FALSE(input.OpenOnce());
    EXPECT_EQ(input.Reason(), c.reason);
    EXPECT_FALSE(input.ReadHead(4).delivered);
    const Input::LengthRead length = input.Length();
    EXPECT_FALSE(length.length.has_value());
    EXPECT_EQ(length.failure, core::kNotOpen);
    EXPECT_EQ(input.Release(), 0);
    EXPECT_EQ(input.Finish(), 0);
    // The steps after the open leave its reason as it was.
    EXPECT_EQ(input.Reason(), c.reason);
    EXPECT_EQ(host.Count(Call::Read), 0);
    EXPECT_EQ(host.Count(Call::Close), 0);
  }
}

TEST_F(Files, OpeningAgainSharesTheOpenAndStartsAtTheFirstByte) {
  FakeHost host;
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(3)), "012");
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(3)), "012");
  const Input::HeadRead nothing = input.ReadHead(0);
  EXPECT_TRUE(nothing.delivered);
  EXPECT_EQ(Bytes(nothing), "");
  EXPECT_EQ(host.Count(Call::Open), 1);
  EXPECT_EQ(input.Finish(), 0);
}

TEST_F(Files, LaterReadingsShareTheFirstOpenUntilTheInputLetsGo) {
  FakeHost host;
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(3)), "012");
  // Another program renames a file over the name meanwhile.
  const std::string other = dir.Write("other", testing::Text("abcdefghij"));
  testing::ReplaceByRename(other, ten);
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(10)), "0123456789");
  EXPECT_EQ(host.Count(Call::Open), 1);
  EXPECT_EQ(host.Count(Call::Close), 0);

  EXPECT_EQ(input.Release(), 0);
  EXPECT_EQ(host.Count(Call::Close), 1);
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(3)), "abc");
  EXPECT_EQ(host.Count(Call::Open), 2);
}

// Examinations share nothing: two of the same name are two opens, and each
// lets go of its own file when it ends, without a word about it.
TEST_F(Files, EachInputIsItsOwnOpenAndClosesAtItsEnd) {
  FakeHost host;
  host.Fail(Call::Close, ten, EIO);
  {
    Input first(host.system, ten.c_str());
    Input second(host.system, ten.c_str());
    for (Input* input : {&first, &second}) {
      ASSERT_TRUE(input->OpenOnce());
      EXPECT_EQ(Bytes(input->ReadHead(2)), "01");
    }
    EXPECT_EQ(host.Count(Call::Open), 2);
    EXPECT_EQ(host.Count(Call::Close), 0);
  }
  EXPECT_EQ(host.Count(Call::Close), 2);
  EXPECT_EQ(host.open_handles, 0);
}

// A pipe can be read once; the layer keeps the header it read so every
// reading sees it, and counts the rest to find the length.
TEST_F(Files, PipeGivesEveryReadingTheSameBytesAndItsTrueLength) {
  std::string bytes(50000, '.');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const testing::PipeInput pipe(bytes);
  Input input(real.system, pipe.Name().c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_TRUE(input.IsStream());
  EXPECT_EQ(Bytes(input.ReadHead(16)), bytes.substr(0, 16));
  EXPECT_EQ(Bytes(input.ReadHead(24)), bytes.substr(0, 24));
  for (int asked = 1; asked <= 2; ++asked) {
    SCOPED_TRACE(asked);
    const Input::LengthRead length = input.Length();
    EXPECT_EQ(length.length, 50000);
    EXPECT_EQ(length.failure, 0);
  }
  EXPECT_EQ(input.Finish(), 0);
}

// A read that fails while a pipe is counted to its end gives no length,
// and says why.
TEST_F(Files, PipeWhoseCountFailsGivesNoLength) {
  const testing::PipeInput pipe(std::string(50000, 'p'));
  FakeHost host;
  // The order is the point: the first read gives the header, the second is
  // the first of the count.
  host.Fail(Call::Read, pipe.Name(), 2, EIO);
  Input input(host.system, pipe.Name().c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(4)), "pppp");
  const Input::LengthRead length = input.Length();
  EXPECT_FALSE(length.length.has_value());
  EXPECT_EQ(length.failure, EIO);
  EXPECT_EQ(input.Finish(), 0);
}

TEST_F(Files, DeviceIsNeverReadToAnEndItDoesNotHave) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no endless character device like /dev/zero; the end-to-end tests show NUL, CON "
                  "and a console are refused at once";
#endif
  Input input(real.system, "/dev/zero");
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_TRUE(input.IsDevice());
  EXPECT_EQ(Bytes(input.ReadHead(16)), std::string(16, '\0'));
  const Input::LengthRead length = input.Length();
  EXPECT_EQ(length.length, 0);
  EXPECT_EQ(length.failure, 0);
  EXPECT_EQ(input.Finish(), 0);
}

TEST_F(Files, ReadingAgainAfterTheEndStillGetsTheBytes) {
  FakeHost host;
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(16)), "0123456789");
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(10)), "0123456789");
  EXPECT_EQ(host.Count(Call::Read), 1);
}

TEST_F(Files, LongNameOpensTheFileItNames) {
  // Were the name cut at 79 characters, the decoy would be opened instead.
  const std::string long_name = std::string(200, 'n');
  const std::string path = dir.Write(long_name, testing::Text("whole"));
  ASSERT_GT(path.size(), 79U);
  dir.Write(path.substr(dir.Path("").size(), 79 - dir.Path("").size()), testing::Text("decoy"));
  Input input(real.system, path.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(5)), "whole");
  EXPECT_EQ(input.Finish(), 0);
}

// The length is the file's size, past 32 bits, and leaves the first bytes
// as they were read.
TEST_F(Files, LengthIsSixtyFourBitAndLeavesTheBytesAlone) {
  const std::string big = dir.Write("big", testing::Text("SPR"));
  testing::GrowSparse(big, 5LL << 30);
  Input input(real.system, big.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(Bytes(input.ReadHead(1)), "S");
  const Input::LengthRead length = input.Length();
  EXPECT_EQ(length.length, 5LL << 30);
  EXPECT_EQ(length.failure, 0);
  EXPECT_EQ(Bytes(input.ReadHead(3)), "SPR");
  EXPECT_EQ(input.Finish(), 0);
}

TEST_F(Files, FifoWithoutWriterOpensAtOnceAndReadsShort) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system: a pipe name with no server does not open";
#else
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Input input(real.system, fifo.c_str());
  ASSERT_TRUE(input.OpenOnce());
  const Input::HeadRead read = input.ReadHead(16);
  EXPECT_TRUE(read.delivered);
  EXPECT_EQ(Bytes(read), "");
  std::int64_t length = -1;
  EXPECT_TRUE(input.LengthSeen(length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(input.Finish(), 0);
#endif
}

// A read-only file opens like any other; the host asks for reading only, which
// is what keeps it from failing there (permissions alone would not show it to
// a test run as root).
TEST_F(Files, TheHostOpensForReadingOnly) {
  namespace fs = std::filesystem;
  const fs::path path = testing::PathOf(ten);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  sys::InputKind kind = sys::InputKind::Stream;
  sys::FileState state;
  sys::FileIdentity identity;
  const sys::HostHandle handle =
      sys::SystemHost().OpenForReading(sys::kNoFolder, ten.c_str(), {}, kind, state, identity);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(kind, sys::InputKind::Seekable);
  EXPECT_EQ(state.size, 10);
#ifdef _WIN32
  DWORD put = 0;
  EXPECT_FALSE(::WriteFile(reinterpret_cast<HANDLE>(handle), "x", 1, &put, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::write(static_cast<int>(handle), "x", 1), -1);
#endif
  sys::SystemHost().Close(handle);
  // Windows will not delete a read-only file with the directory.
  fs::permissions(path, fs::perms::owner_all);
}

struct HostFault {
  const char* name;
  Call call;
  int error_number;
  bool opens;
  bool delivered;
  // What letting go of the file at the end returns.
  std::uint16_t finish;
};

class HostFaults : public Files, public ::testing::WithParamInterface<HostFault> {};

// Each failure the host can report comes back from the step it cut short,
// as the host's own number where a step returns one, and the file is let
// go of all the same.
TEST_P(HostFaults, ComeBackFromTheStepTheyCutShort) {
  const HostFault fault = GetParam();
  FakeHost host;
  host.Fail(fault.call, ten, fault.error_number);
  {
    Input input(host.system, ten.c_str());
    EXPECT_EQ(input.OpenOnce(), fault.opens);
    const Input::HeadRead read = input.ReadHead(4);
    EXPECT_EQ(read.delivered, fault.delivered);
    // Nothing is delivered unless the host delivered.
    EXPECT_EQ(Bytes(read), fault.delivered ? "0123" : "");
    EXPECT_EQ(input.Finish(), fault.finish);
  }
  EXPECT_EQ(host.open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, HostFaults,
                         ::testing::Values(HostFault{"Open", Call::Open, EACCES, false, false, 0},
                                           HostFault{"Read", Call::Read, EIO, true, false, 0},
                                           HostFault{"Close", Call::Close, EIO, true, true, EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

// A close cut short by a signal has let go of the file all the same, and a
// file only read has nothing left to lose: it is done, not failed.
TEST_F(Files, InterruptedCloseIsDone) {
  FakeHost host;
  host.Fail(Call::Close, ten, sys::SystemHost().InterruptedError());
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  EXPECT_EQ(input.Finish(), 0);
  EXPECT_EQ(host.Count(Call::Close), 1);
}

// The host's own number stays with the file, for the open and for a read
// after it, so no further call is needed to learn why. 2 is "not found" on
// both hosts.
TEST_F(Files, TheHostsErrorIsKeptWithTheFile) {
  for (const Call call : {Call::Open, Call::Read}) {
    SCOPED_TRACE(call == Call::Open ? "open" : "read");
    FakeHost host;
    host.Fail(call, ten, 2);
    Input input(host.system, ten.c_str());
    EXPECT_EQ(input.Reason(), core::FailureReason::Other);
    input.OpenOnce();
    EXPECT_FALSE(input.ReadHead(4).delivered);
    EXPECT_EQ(input.Reason(), core::FailureReason::NotFound);
    std::int64_t length = 0;
    EXPECT_FALSE(input.LengthSeen(length));
  }
}

// The state taken after the read could not be had: the bytes are of no
// known state, so none are delivered.
TEST_F(Files, StatusThatFailsAfterTheReadDeliversNothing) {
  FakeHost host;
  host.Fail(Call::Status, ten, EIO);
  Input input(host.system, ten.c_str());
  ASSERT_TRUE(input.OpenOnce());
  const Input::HeadRead read = input.ReadHead(4);
  EXPECT_FALSE(read.delivered);
  EXPECT_EQ(Bytes(read), "");
  EXPECT_EQ(host.Count(Call::Read), 1);
}

TEST(FailureReasons, EachHostErrorHasOneReason) {
  using core::FailureReason;
  const struct {
    int error;
    FailureReason reason;
  } cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, FailureReason::NotFound},
      {ERROR_PATH_NOT_FOUND, FailureReason::NotFound},
      {ERROR_DIRECTORY, FailureReason::NotFound},
      {ERROR_ACCESS_DENIED, FailureReason::PermissionDenied},
      {ERROR_FILENAME_EXCED_RANGE, FailureReason::NameTooLong},
      {ERROR_CANT_RESOLVE_FILENAME, FailureReason::LinkLoop},
      {ERROR_INVALID_NAME, FailureReason::BadName},
      {ERROR_BAD_PATHNAME, FailureReason::BadName},
      {ERROR_SHARING_VIOLATION, FailureReason::Busy},
      {ERROR_LOCK_VIOLATION, FailureReason::Busy},
      {ERROR_PIPE_BUSY, FailureReason::Busy},
      {ERROR_GEN_FAILURE, FailureReason::Other},
#else
      {ENOENT, FailureReason::NotFound},
      {ENOTDIR, FailureReason::NotFound},
      {EACCES, FailureReason::PermissionDenied},
      {EPERM, FailureReason::PermissionDenied},
      {EISDIR, FailureReason::IsADirectory},
      {ENAMETOOLONG, FailureReason::NameTooLong},
      {ELOOP, FailureReason::LinkLoop},
      {EILSEQ, FailureReason::BadName},
      {EINVAL, FailureReason::BadName},
      {ETXTBSY, FailureReason::Busy},
      {EBUSY, FailureReason::Busy},
      {EWOULDBLOCK, FailureReason::Busy},
      {EIO, FailureReason::Other},
#endif
      {0, FailureReason::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::ReasonOf(c.error), c.reason) << c.error;
}

TEST_F(Files, HostNumbersThatWouldReadAsOurOwnCodesBecomeGenericIoErrors) {
  // On Linux 100 is ENETDOWN, 103 ECONNABORTED: neither is a short read or a
  // file not open. From 150 up a code would say a device failed.
  const struct {
    int host;
    int shown;
  } cases[] = {{100, EIO}, {101, EIO}, {102, EIO}, {103, EIO},
               {149, 149}, {150, EIO}, {151, EIO}, {ENAMETOOLONG, ENAMETOOLONG}};
  for (const auto& c : cases) {
    FakeHost host;
    host.Fail(Call::Close, ten, c.host);
    Input input(host.system, ten.c_str());
    ASSERT_TRUE(input.OpenOnce());
    EXPECT_EQ(input.Finish(), c.shown) << c.host;
  }
}

// The header of a file on disk comes from one read between two identical
// states of the file, and its length from the same state: never the header
// of one state with the length of another.
TEST_F(Files, HeaderAndLengthAreOfOneStateOfTheFile) {
  const struct {
    const char* name;
    // Changes the file before the n-th status taken after opening: the
    // order of the statuses is the point.
    std::function<void(const std::string&, int)> change;
    const char* header;
    std::int64_t length;
    int reads;
    bool unsettled;
  } cases[] = {
      {"holds still", nullptr, "0123456789", 10, 1, false},
      {"grows after the read",
       [](const std::string& path, int nth) {
         if (nth == 1) testing::Append(path, "abcdefghijklmnopqrstuvwxyz");
       },
       "0123456789abcdefghijklmn", 36, 2, false},
      {"cut short after the read",
       [](const std::string& path, int nth) {
         if (nth == 1) std::filesystem::resize_file(testing::PathOf(path), 4);
       },
       "0123", 4, 2, false},
      {"never holds still", [](const std::string& path, int) { testing::Append(path, "z"); }, "0123456789", 14, 4,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("changing", testing::Text("0123456789"));
    FakeHost host;
    int statuses = 0;
    if (c.change) host.before_status = [&] { c.change(path, ++statuses); };
    Input input(host.system, path.c_str());
    ASSERT_TRUE(input.OpenOnce());
    const Input::HeadRead read = input.ReadHead(24);
    ASSERT_TRUE(read.delivered);
    EXPECT_EQ(Bytes(read).substr(0, std::strlen(c.header)), c.header);
    EXPECT_EQ(read.unsettled, c.unsettled);
    const Input::LengthRead length = input.Length();
    EXPECT_EQ(length.length, c.length);
    EXPECT_EQ(length.failure, 0);
    EXPECT_EQ(input.Finish(), 0);
    EXPECT_EQ(host.Count(Call::Read), c.reads);
    EXPECT_EQ(host.Count(Call::Seek), c.reads - 1);
  }
}

class Console : public ::testing::Test {
 protected:
  FakeHost host;
};

TEST_F(Console, NumbersInPlainDecimal) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-1, "-1"},
               {65535, "65535"},
               {5LL << 30, "5368709120"},
               {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
               {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}};
  std::string expected;
  testing::RunToExit(host, [&] {
    for (const auto& c : cases) {
      host.console.WriteNumber(c.value);
      host.console.EndLine();
      expected += std::string(c.text) + "\r\n";
    }
    return 0;
  });
  EXPECT_EQ(host.Output(), expected);
}

TEST_F(Console, TerminalShowsEachLineAtItsEnd) {
  host.terminal = true;
  testing::RunToExit(host, [this] {
    host.console.WriteText("Width     = ");
    host.console.WriteNumber(160);
    EXPECT_TRUE(host.writes.empty());
    host.console.EndLine();
    EXPECT_EQ(host.writes, std::vector<std::string>{"Width     = 160\r\n"});
    return 0;
  });
}

// To a file or a pipe, output leaves only in whole groups of whole lines, in
// writes of at most 4,096 bytes (what a pipe takes in one piece), each as
// full as whole groups allow; a group longer than that leaves at its line
// ends, and a line longer than that whole.
TEST_F(Console, FileOrPipeGetsWholeGroupsBatchedUpTo4096Bytes) {
  const struct {
    const char* name;
    int groups;
    int lines_per_group;
    std::size_t line_length;
  } cases[] = {
      {"small groups", 200, 3, 40},
      {"one group per line", 100, 1, 97},
      {"groups longer than a write", 3, 30, 300},
      {"a line longer than a write", 2, 2, 5000},
      {"no groups: one run's lines", 1, 80, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost local;
    std::string all;
    // Where each group and each line ends in all the output.
    std::vector<std::size_t> group_ends;
    std::vector<std::size_t> line_ends;
    testing::RunToExit(local, [&] {
      for (int group = 0; group < c.groups; ++group) {
        for (int line = 0; line < c.lines_per_group; ++line) {
          const std::string text = std::to_string(group) + "." + std::to_string(line) + std::string(c.line_length, 'x');
          local.console.WriteText(text);
          local.console.EndLine();
          all += text + "\r\n";
          line_ends.push_back(all.size());
        }
        if (c.groups > 1) local.console.EndGroup();
        group_ends.push_back(all.size());
      }
      return 0;
    });
    EXPECT_EQ(local.Output(), all);
    std::size_t at = 0;
    for (std::size_t i = 0; i < local.writes.size(); ++i) {
      const std::string& write = local.writes[i];
      at += write.size();
      const bool ends_group = std::find(group_ends.begin(), group_ends.end(), at) != group_ends.end();
      const bool ends_line = std::find(line_ends.begin(), line_ends.end(), at) != line_ends.end();
      EXPECT_TRUE(ends_line) << "write " << i << " ends inside a line";
      if (write.size() <= 4096 && ends_group) continue;
      // Only a group that alone outgrows a write is split, and only a line
      // that alone outgrows it makes a longer write.
      const std::size_t group_size = static_cast<std::size_t>(c.lines_per_group) * (c.line_length + 6);
      EXPECT_GT(group_size, 4096U) << "write " << i << " of " << write.size() << " bytes";
      if (write.size() > 4096) {
        EXPECT_GT(c.line_length, 4096U);
      }
    }
    // Batched: two writes in a row could not have been one.
    for (std::size_t i = 0; i + 1 < local.writes.size() && c.line_length < 4096; ++i) {
      EXPECT_GT(local.writes[i].size() + local.writes[i + 1].size(), 4096U) << "writes " << i << " and " << i + 1;
    }
  }
}

// Groups that fill a write exactly leave in one write of 4,096 bytes.
TEST_F(Console, GroupsThatFillAWriteExactlyLeaveTogether) {
  const std::string line(2048 - 2, 'x');
  testing::RunToExit(host, [&] {
    for (int group = 0; group < 3; ++group) {
      host.console.WriteText(line);
      host.console.EndLine();
      host.console.EndGroup();
    }
    return 0;
  });
  ASSERT_EQ(host.writes.size(), 2U);
  EXPECT_EQ(host.writes[0].size(), 4096U);
  EXPECT_EQ(host.writes[1].size(), 2048U);
}

TEST_F(Console, UnfinishedLineIsNeverWritten) {
  testing::RunToExit(host, [this] {
    host.console.WriteText("whole");
    host.console.EndLine();
    host.console.WriteText("half");
    return 0;
  });
  EXPECT_EQ(host.Output(), "whole\r\n");
}

TEST_F(Console, FailedWriteLosesItsTextAndSilencesWhatFollows) {
  const struct {
    const char* name;
    // What the first write takes; none when it fails outright.
    std::int64_t first_takes;
    // The error of the second write, if any.
    int second_fails;
    const char* output;
  } cases[] = {
      {"error", -1, 0, "next\r\n"},
      // Part goes out, and the rest meets a full disk.
      {"short", 3, ENOSPC, "losnext\r\n"},
      // Trying again would only spin.
      {"nothing taken", 0, 0, "next\r\n"},
      // The first failure is what the run reports, not whatever follows.
      {"error, then another", -1, EIO, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost local;
    local.terminal = true;
    if (c.first_takes >= 0) {
      local.ShortWrite(1, c.first_takes);
    } else {
      local.Fail(Call::Write, 1, ENOSPC);
    }
    if (c.second_fails != 0) local.Fail(Call::Write, 2, c.second_fails);
    const int status = testing::RunToExit(local, [&] {
      local.console.WriteText("lost");
      local.console.EndLine();
      // The rest of the failed write's group (one file's lines) never
      // follows the failure; the next group may.
      local.console.WriteText("dropped");
      local.console.EndLine();
      local.console.EndGroup();
      local.console.WriteText("next");
      local.console.EndLine();
      return 0;
    });
    // Text was lost, so the run cannot end in success.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(local.Output(), c.output);
    const bool came_short = c.first_takes >= 0;
    EXPECT_EQ(local.console.OutputErrorNumber(), came_short ? 0 : ENOSPC);
    EXPECT_EQ(local.console.OutputCameShort(), came_short);
  }
}

TEST_F(Console, OutputLostAtTheEndIsNeverSuccess) {
  const struct {
    int requested;
    int expected;
    int if_lost;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {0, 2, 2}, {1, 2, 2}};
  for (const auto& c : cases) {
    FakeHost local;
    local.Fail(Call::Write, 1, EPIPE);
    const int status = testing::RunToExit(local, [&] {
      local.console.SetStatusIfOutputLost(c.if_lost);
      local.console.WriteText("held");
      local.console.EndLine();
      return c.requested;
    });
    EXPECT_EQ(status, c.expected) << "requested " << c.requested << ", if lost " << c.if_lost;
  }
}

TEST_F(Console, InterruptedWriteWithoutBreakIsRetried) {
  host.terminal = true;
  host.Fail(Call::Write, 1, sys::SystemHost().InterruptedError());
  testing::RunToExit(host, [this] {
    host.console.WriteText("line");
    host.console.EndLine();
    return 0;
  });
  EXPECT_EQ(host.Output(), "line\r\n");
}

// A line for standard error leaves at once and whole, whatever standard
// output holds, and leaves that as it was.
TEST_F(Console, ErrorLineLeavesWholeAndAtOnce) {
  host.error_terminal = true;
  testing::RunToExit(host, [this] {
    host.console.WriteText("held");
    host.console.EndLine();
    EXPECT_TRUE(host.console.WriteErrorLine("tavik: a message"));
    EXPECT_EQ(host.error_writes, std::vector<std::string>{"tavik: a message\r\n"});
    EXPECT_TRUE(host.writes.empty());
    // Each stream has its own answer.
    EXPECT_TRUE(host.console.IsTerminal(sys::Stream::Error));
    EXPECT_FALSE(host.console.IsTerminal(sys::Stream::Output));
    return 0;
  });
  EXPECT_EQ(host.Output(), "held\r\n");
}

// A break never ends the run from here: the run sees it and returns, and
// the entry's EndProcess writes out what was held and ends with 255.
#ifdef __linux__
// A thread with a table of handles of its own (as each of a wide run's
// threads has here) numbers its handles apart from the process's: it opens
// a file a link leads to as its own, whatever the process holds under the
// same number, and reaches a folder the process opened after it took its
// table by borrowing it.
TEST(HandleTables, AThreadWithATableOfItsOwnOpensItsOwnFilesAndBorrowsTheProcesss) {
  sys::Host& host = sys::SystemHost();
  testing::TempDir dir;
  std::filesystem::create_directory(testing::PathOf(dir.Path("d")));
  const std::string target = dir.Write("d/target.spr", testing::SingleFile(4, 3, 8, 64));
  std::filesystem::create_symlink("target.spr", testing::PathOf(dir.Path("d/link.spr")));
  const sys::HostHandle process = host.OpenProcess();
  if (process < 0) GTEST_SKIP() << "no tables of a thread's own here: " << host.ErrorText(static_cast<int>(-process));
  struct stat target_info {};
  ASSERT_EQ(::stat(target.c_str(), &target_info), 0);
  // A folder the process holds under a number the thread will soon use for
  // a handle of its own.
  const int process_folder = ::open(dir.Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int process_other = ::open(dir.Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(process_folder, 0);
  ASSERT_GE(process_other, 0);
  std::atomic<bool> own{false};
  std::atomic<bool> tabled{false};
  std::atomic<bool> later_opened{false};
  int later = -1;
  sys::FileIdentity linked;
  sys::FileIdentity borrowed_identity;
  sys::HostHandle borrowed = -1;
  std::thread thread([&] {
    own = host.OwnHandleTable() == 0;
    tabled = true;
    if (!own) return;
    // Free those numbers in this thread's table: its next handles take them.
    ::close(process_folder);
    ::close(process_other);
    const sys::HostHandle folder = ::open(dir.Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    sys::OpenRules rules;
    rules.what = sys::OpenRules::What::File;
    sys::InputKind kind{};
    sys::FileState state;
    const sys::HostHandle file = host.OpenForReading(folder, "link.spr", rules, kind, state, linked);
    if (file >= 0) host.Close(file);
    host.CloseFolder(folder);
    while (!later_opened) std::this_thread::yield();
    borrowed = host.BorrowFolder(process, later, borrowed_identity);
    if (borrowed >= 0) host.CloseFolder(borrowed);
    host.CloseFolder(process);
  });
  while (!tabled) std::this_thread::yield();
  later = ::open(dir.Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  later_opened = true;
  thread.join();
  ASSERT_TRUE(own);
  EXPECT_TRUE(linked.known);
  EXPECT_EQ(linked.file, static_cast<std::uint64_t>(target_info.st_ino));
  struct stat folder_info {};
  ASSERT_EQ(::fstat(later, &folder_info), 0);
  EXPECT_GE(borrowed, 0);
  EXPECT_EQ(borrowed_identity.file, static_cast<std::uint64_t>(folder_info.st_ino));
  ::close(later);
  ::close(process_folder);
  ::close(process_other);
  host.CloseFolder(process);
}
#endif

TEST(UserBreak, TheEndWritesOutWhatWasHeldAndGives255) {
  FakeHost host;
  host.WatchForUserBreak();
  const int status = testing::RunToExit(host, [&host] {
    host.console.WriteText("held");
    host.console.EndLine();
    host.console.WriteText("half a line");
    testing::RaiseUserBreak();
    EXPECT_TRUE(host.system.breaks.Arrived());
    return 0;
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(host.Output(), "held\r\n");
}

TEST(UserBreak, BreakDuringTheLastWriteStillWritesItButASecondGivesUp) {
  const struct {
    int breaks;
    const char* written;
  } cases[] = {{1, "held\r\n"}, {2, ""}};
  for (const auto& c : cases) {
    FakeHost host;
    host.WatchForUserBreak();
    const int status = testing::RunToExit(host, [&] {
      host.console.WriteText("held");
      host.console.EndLine();
      host.InterruptWrites(c.breaks);
      return 0;
    });
    EXPECT_EQ(status, 255) << c.breaks << " breaks";
    EXPECT_EQ(host.Output(), c.written) << c.breaks << " breaks";
  }
}

// A write a break interrupts, or one that took part of what it was given,
// goes on from where it stopped: no line is ever cut, and nothing is sent
// twice.
TEST(UserBreak, AnInterruptedOrPartWriteIsResumedWhole) {
  const struct {
    const char* name;
    int breaks;
    std::int64_t first_takes;
  } cases[] = {{"interrupted", 1, -1}, {"part taken", 0, 3}, {"part taken, then a break", 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.terminal = true;
    host.WatchForUserBreak();
    if (c.first_takes >= 0) host.ShortWrite(1, c.first_takes);
    host.InterruptWrites(c.breaks);
    const int status = testing::RunToExit(host, [&host] {
      host.console.WriteText("first");
      host.console.EndLine();
      host.console.WriteText("second");
      host.console.EndLine();
      EXPECT_FALSE(host.console.OutputFailed());
      return 0;
    });
    EXPECT_EQ(host.Output(), "first\r\nsecond\r\n");
    EXPECT_EQ(status, c.breaks != 0 ? 255 : 0);
  }
}

#ifdef _WIN32
// The system's break handler cuts short only a read already waiting; a break
// that came just before the read began must end the read all the same, or
// the run would wait for input no one may ever give.
std::atomic<int> breaks_noted{0};

TEST(UserBreak, ABreakJustBeforeAReadBeginsEndsTheRead) {
  EXPECT_EXIT(
      {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) std::_Exit(90);
        sys::Host& host = sys::SystemHost();
        host.CatchUserBreak([] { ++breaks_noted; });
        // A console of the test's own, with Ctrl-C handled whatever the
        // starter chose, to send the break to this process alone.
        ::FreeConsole();
        if (!::AllocConsole()) std::_Exit(91);
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::_Exit(92);
        for (int wait = 0; breaks_noted == 0 && wait < 1000; ++wait) ::Sleep(10);
        if (breaks_noted == 0) std::_Exit(93);
        // Time for the handler to have finished: nothing was waiting.
        ::Sleep(200);
        // Should the read wait after all, a byte ends it, so the test fails
        // instead of hanging.
        std::thread([write_end] {
          ::Sleep(5000);
          DWORD put = 0;
          ::WriteFile(write_end, "x", 1, &put, nullptr);
        }).detach();
        std::uint8_t byte = 0;
        const std::int64_t got = host.Read(reinterpret_cast<sys::HostHandle>(read_end), &byte, 1);
        std::_Exit(got == -host.InterruptedError() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A console read cut short by a break is interrupted, whatever error the
// system gives the cut call, so the run ends as broken and never as a list
// that failed to read. It needs a console: Wine without a terminal has none.
TEST(UserBreak, ABreakWhileAConsoleReadWaitsEndsTheRead) {
  const auto open_console_input = [] {
    return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  };
  DWORD mode = 0;
  const HANDLE probe = open_console_input();
  const bool had_console = ::GetConsoleMode(probe, &mode) != 0;
  ::CloseHandle(probe);
  if (!had_console) {
    ::AllocConsole();
    const HANDLE again = open_console_input();
    const bool made = ::GetConsoleMode(again, &mode) != 0;
    ::CloseHandle(again);
    if (!made) GTEST_SKIP() << "no console to read from here";
  }
  // The break goes to every process on the console: this one, the test's
  // parent, ignores it.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  EXPECT_EXIT(
      {
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        const HANDLE in = open_console_input();
        if (!::SetStdHandle(STD_INPUT_HANDLE, in)) std::_Exit(90);
        sys::Host& host = sys::SystemHost();
        host.CatchUserBreak([] { ++breaks_noted; });
        sys::FileIdentity identity;
        const sys::HostHandle list = host.StandardInput(identity);
        std::thread([in] {
          ::Sleep(300);
          ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
          // Should the read wait after all, a typed line ends it, so the
          // test fails instead of hanging.
          ::Sleep(5000);
          INPUT_RECORD keys[2]{};
          const wchar_t typed[] = {L'x', L'\r'};
          for (int key = 0; key < 2; ++key) {
            keys[key].EventType = KEY_EVENT;
            keys[key].Event.KeyEvent.bKeyDown = TRUE;
            keys[key].Event.KeyEvent.wRepeatCount = 1;
            keys[key].Event.KeyEvent.uChar.UnicodeChar = typed[key];
          }
          DWORD put = 0;
          ::WriteConsoleInputW(in, keys, 2, &put);
        }).detach();
        std::uint8_t bytes[16];
        const std::int64_t got = host.Read(list, bytes, sizeof bytes);
        // The error, when it is another, is the status.
        std::_Exit(breaks_noted != 0 && got == -host.InterruptedError() ? 0 : static_cast<int>(-got % 256));
      },
      ::testing::ExitedWithCode(0), "");
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}
#endif

// Every name a list holds, in order, and how the reading ended.
struct ListRead {
  std::vector<std::string> names;
  sources::ListFailure failure;
};

ListRead ReadList(const sys::System& system, const std::string& list_name, sources::NameEnd end) {
  sources::NameList list(system);
  ListRead read{{}, sources::ListFailure::None};
  if (list.Open(list_name.c_str(), end)) {
    std::string_view name;
    while (list.Next(name)) read.names.emplace_back(name);
  }
  read.failure = list.Failure();
  return read;
}

class Lists : public ::testing::Test {
 protected:
  TempDir dir;
};

// The limit is one length, wherever the name sits in the list: the reads a
// name arrives in, and what came before it, change nothing.
TEST_F(Lists, TheNameLimitIsTheSameWhereverTheNameSits) {
  constexpr std::size_t kLimit = sources::NameList::kLongestName;
  const std::string at_limit(kLimit, 'a');
  const std::string over(kLimit + 1, 'b');
  const std::string long_one(kLimit - 1000, 'c');
  // A list is read 16 KiB at a time: after this, a name at the limit ends
  // one read with its CR, and its LF comes in the next.
  const std::string up_to_a_read(std::size_t{16} * 1024 - 2, 'd');
  const struct {
    const char* name;
    std::string before;
    std::string name_in_list;
    sources::NameEnd end;
    bool taken;
  } cases[] = {
      {"at the limit first", "", at_limit, sources::NameEnd::Line, true},
      {"at the limit after an empty line", "\n", at_limit, sources::NameEnd::Line, true},
      {"at the limit after a long name", long_one + "\n", at_limit, sources::NameEnd::Line, true},
      {"at the limit ending in CR after a long name", long_one + "\n", at_limit + "\r", sources::NameEnd::Line, true},
      {"at the limit, its CR ending a read", up_to_a_read + "\n", at_limit + "\r", sources::NameEnd::Line, true},
      {"one over first", "", over, sources::NameEnd::Line, false},
      {"one over after an empty line", "\n", over, sources::NameEnd::Line, false},
      {"one over after a long name", long_one + "\n", over, sources::NameEnd::Line, false},
      {"NUL-ended at the limit after a long name", long_one + '\0', at_limit, sources::NameEnd::Nul, true},
      {"NUL-ended one over after an empty name", std::string(1, '\0'), over, sources::NameEnd::Nul, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char separator = c.end == sources::NameEnd::Nul ? '\0' : '\n';
    const std::string list =
        dir.Write("list", testing::Text(c.before + c.name_in_list + separator + "after" + separator));
    FakeHost host;
    const ListRead read = ReadList(host.system, list, c.end);
    ASSERT_FALSE(read.names.empty() && c.before.size() > 1);
    const std::size_t earlier = c.before.size() > 1 ? 1 : 0;
    if (c.taken) {
      ASSERT_EQ(read.names.size(), earlier + 2);
      EXPECT_EQ(read.names[earlier].size(), kLimit);
      EXPECT_EQ(read.names.back(), "after");
      EXPECT_EQ(read.failure, sources::ListFailure::None);
    } else {
      EXPECT_EQ(read.names.size(), earlier);
      EXPECT_EQ(read.failure, sources::ListFailure::NameTooLong);
    }
  }
}

TEST_F(Lists, ANulEndedNameKeepsItsCarriageReturn) {
  const std::string list = dir.Write("list", testing::Text(std::string("cr\r\0lf\r\n\0", 9)));
  FakeHost host;
  const ListRead read = ReadList(host.system, list, sources::NameEnd::Nul);
  EXPECT_EQ(read.names, (std::vector<std::string>{"cr\r", "lf\r\n"}));
}

TEST_F(Lists, AFailedListSaysWhy) {
  FakeHost host;
  sources::NameList missing(host.system);
  EXPECT_FALSE(missing.Open(dir.Path("nosuch").c_str(), sources::NameEnd::Line));
  EXPECT_EQ(missing.Failure(), sources::ListFailure::Open);
  EXPECT_EQ(missing.Reason(), core::FailureReason::NotFound);
  EXPECT_NE(missing.ErrorNumber(), 0);
  EXPECT_FALSE(host.ErrorText(missing.ErrorNumber()).empty());
  EXPECT_NE(host.ErrorText(missing.ErrorNumber()).back(), '\n');

  const std::string list = dir.Write("list", testing::Text("a\nb\n"));
  host.Fail(Call::ReadList, list, EIO);
  sources::NameList failing(host.system);
  ASSERT_TRUE(failing.Open(list.c_str(), sources::NameEnd::Line));
  std::string_view name;
  EXPECT_FALSE(failing.Next(name));
  EXPECT_TRUE(failing.Failed());
  EXPECT_EQ(failing.Failure(), sources::ListFailure::Read);
  EXPECT_EQ(failing.ErrorNumber(), EIO);
}

// Where lists may be UTF-16, a list is read as UTF-16LE when it starts with
// its mark or, without one, has a NUL in every other byte (no name holds
// one), and as UTF-16BE with its mark; half a character at the end is no
// list.
TEST_F(Lists, Utf16ListsWithAndWithoutAMark) {
  const auto little = [](std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  };
  const auto big = [](std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
      bytes += static_cast<char>(unit >> 8);
      bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;
    sources::ListFailure failure;
  } cases[] = {
      {"little-endian with a mark",
       "\xFF\xFE" + little(u"a.spr\r\n\u00E9.ppr\r\n"),
       {"a.spr", "\xC3\xA9.ppr"},
       sources::ListFailure::None},
      {"little-endian without a mark", little(u"a.spr\r\nb.ppr"), {"a.spr", "b.ppr"}, sources::ListFailure::None},
      {"one name without a mark", little(u"x\n"), {"x"}, sources::ListFailure::None},
      {"big-endian with a mark",
       "\xFE\xFF" + big(u"a.spr\n\u4E2D.ppr\n"),
       {"a.spr", "\xE4\xB8\xAD.ppr"},
       sources::ListFailure::None},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "a.spr\nb.ppr\n",
       {"a.spr", "b.ppr"},
       sources::ListFailure::None},
      {"UTF-8 without a mark", "ab\ncd\n", {"ab", "cd"}, sources::ListFailure::None},
      // The last name's high surrogate has no pair: it keeps its own bytes.
      {"last name ends in a lone surrogate",
       "\xFF\xFE" + little(u"a\n") + little(std::u16string(1, u'b')) + std::string("\x00\xD8", 2),
       {"a", "b\xED\xA0\x80"},
       sources::ListFailure::None},
      {"ends in half a character",
       "\xFF\xFE" + little(u"a\nb\n") + "c",
       {"a", "b"},
       sources::ListFailure::HalfCharacter},
      {"ends in half a character without a mark", little(u"a\nbc") + "d", {"a"}, sources::ListFailure::HalfCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir.Write("list", testing::Text(c.bytes));
    FakeHost host;
    host.lists_may_be_utf16 = true;
    const ListRead read = ReadList(host.system, list, sources::NameEnd::Line);
    EXPECT_EQ(read.names, c.names);
    EXPECT_EQ(read.failure, c.failure);
  }
  // Names of one character ended by NULs hold a NUL in every other byte,
  // and are UTF-8 all the same.
  const std::string nul_ended = dir.Write("list", testing::Text(std::string("a\0b\0", 4)));
  FakeHost host;
  host.lists_may_be_utf16 = true;
  EXPECT_EQ(ReadList(host.system, nul_ended, sources::NameEnd::Nul).names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Lists, AListThatIsStandardOutputIsToldApart) {
  const std::string list_name = dir.Write("list", testing::Text("a\n"));
  FakeHost host;
  sources::NameList list(host.system);
  ASSERT_TRUE(list.Open(list_name.c_str(), sources::NameEnd::Line));
  const sys::FileIdentity identity = list.Identity();
  ASSERT_TRUE(identity.known);
  EXPECT_TRUE(identity.regular);
  const auto same = [](const sys::FileIdentity& of_list) { return of_list; };
  const auto another = [](const sys::FileIdentity& of_list) {
    return sys::FileIdentity{of_list.device, of_list.file + 1, true, true};
  };
  const auto unknown = [](const sys::FileIdentity&) { return sys::FileIdentity{}; };
  struct Case {
    const char* name;
    std::string list;
    // Standard output's identity, given the list's.
    sys::FileIdentity (*output)(const sys::FileIdentity& of_list);
    bool same;
  };
  std::vector<Case> cases = {
      {"the same file", list_name, same, true},
      {"another file", list_name, another, false},
      {"unknown", list_name, unknown, false},
  };
#ifndef _WIN32
  // Only a file on disk is refused, where the run would read its own
  // records back as names: a stream may well be standard output too, as
  // one terminal is both standard input and standard output.
  const testing::PipeInput pipe("a\n");
  cases.push_back({"the same pipe", pipe.Name(), same, false});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    ASSERT_TRUE(list.Open(c.list.c_str(), sources::NameEnd::Line));
    const sys::FileIdentity output = c.output(list.Identity());
    host.output_identity = [&] {
      ++asked;
      return output;
    };
    EXPECT_EQ(list.IsStandardOutput(), c.same);
    EXPECT_EQ(list.IsStandardOutput(), c.same);
    // Asked once per list, and only of a file on disk.
    EXPECT_EQ(asked, list.Identity().regular ? 1 : 0);
  }
}

#ifndef _WIN32
// A terminal's width is its columns, asked of the stream itself, as a
// window of any shape gives them.
TEST(Terminals, AStreamsWidthIsItsTerminalsColumns) {
  const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (pty < 0 || ::grantpt(pty) != 0 || ::unlockpt(pty) != 0) GTEST_SKIP() << "no terminal to be had here";
  const int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  struct winsize size {};
  size.ws_col = 77;
  size.ws_row = 33;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_EQ(::dup2(terminal, STDERR_FILENO), STDERR_FILENO);
  const int columns = sys::SystemHost().TerminalColumns(sys::Stream::Error);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(terminal);
  ::close(pty);
  EXPECT_EQ(columns, 77);
  // Not a terminal: no width at all.
  EXPECT_EQ(sys::SystemHost().TerminalColumns(sys::Stream::Output) == 0, ::isatty(STDOUT_FILENO) == 0);
}

// A list on standard input left non-blocking by whoever started the run
// is waited on, not taken to have failed when its writer is slow.
TEST_F(Lists, ANonBlockingListIsWaitedOn) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const int saved = ::dup(0);
  ASSERT_EQ(::dup2(ends[0], 0), 0);
  ::close(ends[0]);
  std::thread writer([&] {
    static_cast<void>(::write(ends[1], "a\n", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    static_cast<void>(::write(ends[1], "b\n", 2));
    ::close(ends[1]);
  });
  const testing::RealSystem real;
  const ListRead read = ReadList(real.system, "-", sources::NameEnd::Line);
  writer.join();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(read.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read.failure, sources::ListFailure::None);
}
#endif

#ifndef _WIN32
// A disk's status gives no size: its length is its medium's. Shown on a
// loop device over a small file, which takes root.
TEST_F(Files, ABlockDevicesLengthIsItsMediums) {
  constexpr std::int64_t kLength = std::int64_t{192} * 1024;
  const std::string backing = dir.Write("disk", testing::Filled(static_cast<std::size_t>(kLength), 0x5A));
  std::string device;
  if (::geteuid() == 0) {
    const testing::Outcome made =
        testing::RunProgram("/bin/sh", {"-c", R"(exec losetup -f --show "$0" 2>/dev/null)", backing});
    if (made.status == 0) device = made.out;
  }
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) GTEST_SKIP() << "no loop device here (it takes root and losetup)";
  FakeHost host;
  Input::LengthRead length;
  {
    Input input(host.system, device.c_str());
    ASSERT_TRUE(input.OpenOnce());
    EXPECT_EQ(Bytes(input.ReadHead(4)), std::string(4, '\x5A'));
    length = input.Length();
    EXPECT_EQ(input.Finish(), 0);
  }
  testing::RunProgram("/bin/sh", {"-c", R"(exec losetup -d "$0")", device});
  EXPECT_EQ(length.length, kLength);
  EXPECT_EQ(length.failure, 0);
}
#endif

// Each file's open is let go of before the next name is opened, however
// many inputs a run goes through.
TEST_F(Files, EveryOpenIsLetGoOf) {
  FakeHost host;
  {
    Input first(host.system, ten.c_str());
    ASSERT_TRUE(first.OpenOnce());
    Input second(host.system, ten.c_str());
    ASSERT_TRUE(second.OpenOnce());
    // Two examinations under way: two open files.
    EXPECT_EQ(host.open_handles, 2);
    EXPECT_EQ(first.Release(), 0);
    EXPECT_EQ(host.open_handles, 1);
  }
  EXPECT_EQ(host.open_handles, 0);
}

// The state reported before and after the header's read is scripted here:
// more bytes than either length, or a new change time at the same size,
// means the file changed under the read, which is then made again.
TEST_F(Files, AChangeTheStatesHideIsReadAgain) {
  const struct {
    const char* name;
    // The states the open (0) and each status after it report: their order
    // is the point.
    std::function<void(int, sys::FileState&)> adjust;
    int reads;
    std::int64_t length;
  } cases[] = {
      {"more bytes than the length before and after",
       [](int nth, sys::FileState& state) {
         if (nth <= 1) state.size = 0;
       },
       // The third read's states agree with each other, not the second's.
       3, 10},
      {"the same size with a new change time",
       [](int nth, sys::FileState& state) {
         if (nth == 0) state.change -= 1;
       },
       2, 10},
      {"neither", nullptr, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.adjust_state = c.adjust;
    Input input(host.system, ten.c_str());
    ASSERT_TRUE(input.OpenOnce());
    const Input::HeadRead read = input.ReadHead(10);
    EXPECT_EQ(Bytes(read), "0123456789");
    EXPECT_FALSE(read.unsettled);
    const Input::LengthRead length = input.Length();
    EXPECT_EQ(length.length, c.length);
    EXPECT_EQ(length.failure, 0);
    EXPECT_EQ(host.Count(Call::Read), c.reads);
  }
}

// After a break, on any thread, what would open or read a file fails as
// interrupted without reaching the host; a file already open is still let
// go of, and its end fails.
TEST(UserBreak, AfterABreakFilesAreNotOpenedOrReadButAreLetGo) {
  const TempDir dir;
  const std::string ten = dir.Write("ten", testing::Text("0123456789"));
  const struct {
    const char* name;
    // Whether the step went as it would have without the break.
    bool (*step)(Input&);
    Call call;
    int calls_after_break;
  } cases[] = {
      {"open", [](Input& input) { return input.OpenOnce(); }, Call::Open, 0},
      {"read", [](Input& input) { return input.ReadHead(4).delivered; }, Call::Read, 0},
      {"length", [](Input& input) { return input.Length().length.has_value(); }, Call::Read, 0},
      {"release", [](Input& input) { return input.Release() == 0; }, Call::Close, 1},
  };
  for (const bool other_thread : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (other_thread ? " on another thread" : ""));
      FakeHost host;
      host.WatchForUserBreak();
      Input input(host.system, ten.c_str());
      if (c.call != Call::Open) {
        ASSERT_TRUE(input.OpenOnce());
      }
      const int before = host.Count(c.call);
      testing::RaiseUserBreak();
      bool went = false;
      std::uint16_t finished = 0;
      const auto operate = [&] {
        went = c.step(input);
        finished = input.Finish();
      };
      if (other_thread) {
        std::thread(operate).join();
      } else {
        operate();
      }
      EXPECT_EQ(host.Count(c.call) - before, c.calls_after_break);
      // A release lets go of the file, break or none.
      EXPECT_EQ(went, c.call == Call::Close);
      // The examination's end hears of the break as a failure.
      EXPECT_NE(finished, 0);
      EXPECT_EQ(host.open_handles, 0);
    }
  }
}

}  // namespace
}  // namespace tavik
