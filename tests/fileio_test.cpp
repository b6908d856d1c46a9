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

#include "fileio/data_file.h"
#include "fileio/status.h"
#include "output/console.h"
#include "sources/name_list.h"
#include "system/process.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using fileio::BindFile;
using fileio::CloseFile;
using fileio::DataFile;
using fileio::FileSizeInBytes;
using fileio::Input;
using fileio::OpenForReading;
using fileio::ReadExact;
using fileio::TakeStatus;
using testing::FakeHost;
using testing::TempDir;
using Call = FakeHost::Call;

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override { TakeStatus(); }

  // Binds `file` to an examination of `path` of its own, kept until the test
  // ends (or its host does), and opens it.
  static void Open(DataFile& file, const std::string& path) {
    BindFile(file, testing::KeepInput(path));
    OpenForReading(file);
  }

  TempDir dir;
  std::string ten = dir.Write("ten", testing::Text("0123456789"));
};

// The pending-status rules as one group: where a code appears, what replaces
// it, and what leaves it alone.
TEST_F(FileLayer, TakeReturnsTheCodeOnceThenZero) {
  DataFile never_opened;
  ReadExact(never_opened, {});
  EXPECT_EQ(TakeStatus(), fileio::StatusNotOpen);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, ShortReadKeepsWhatArrivedAndLeavesTheFileOpen) {
  DataFile file;
  Open(file, ten);
  std::array<std::uint8_t, 16> buffer;
  buffer.fill(0xAB);
  ReadExact(file, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");
  EXPECT_EQ(buffer[10], 0xAB);
  EXPECT_EQ(buffer[15], 0xAB);
  EXPECT_TRUE(file.IsOpen());
  CloseFile(file);
  // The successful close neither clears nor replaces the short read.
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
}

TEST_F(FileLayer, EveryOperationOnAClosedFileRecordsNotOpen) {
  DataFile file;
  Open(file, dir.Path("missing"));
  EXPECT_EQ(TakeStatus(), ENOENT);

  Open(file, dir.Path("missing"));
  std::array<std::uint8_t, 4> buffer{};
  ReadExact(file, buffer);  // replaces the open's own number
  EXPECT_EQ(TakeStatus(), fileio::StatusNotOpen);
  EXPECT_EQ(FileSizeInBytes(file), 0);
  EXPECT_EQ(TakeStatus(), fileio::StatusNotOpen);
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), fileio::StatusNotOpen);
}

TEST_F(FileLayer, NewerFailureReplacesOlderAndSuccessLeavesIt) {
  DataFile file;
  Open(file, dir.Path("missing"));
  Open(file, dir.Path(""));  // the directory itself
#ifdef _WIN32
  EXPECT_EQ(TakeStatus(), ERROR_ACCESS_DENIED);  // what CreateFileW says of a directory
#else
  EXPECT_EQ(TakeStatus(), EISDIR);
#endif

  std::array<std::uint8_t, 16> buffer{};
  Open(file, ten);
  ReadExact(file, buffer);
  OpenForReading(file);  // succeeds, closing first
  ReadExact(file, std::span(buffer).first(4));
  FileSizeInBytes(file);
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
}

TEST_F(FileLayer, ReopeningStartsAgainAtTheFirstByte) {
  DataFile file;
  Open(file, ten);
  std::array<std::uint8_t, 3> buffer{};
  ReadExact(file, buffer);
  OpenForReading(file);
  ReadExact(file, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "012");
  ReadExact(file, std::span(buffer).first(0));
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, LaterStagesShareTheFirstOpenUntilTheInputCloses) {
  FakeHost host;
  Input input(testing::Sys(), ten.c_str());
  DataFile file;
  BindFile(file, input);
  OpenForReading(file);
  std::array<std::uint8_t, 3> first{};
  ReadExact(file, first);
  CloseFile(file);
  // Another program renames a file over the name meanwhile.
  const std::string other = dir.Write("other", testing::Text("abcdefghij"));
  testing::ReplaceByRename(other, ten);
  DataFile later;
  BindFile(later, input);
  OpenForReading(later);
  std::array<std::uint8_t, 10> all{};
  ReadExact(later, all);
  EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
  CloseFile(later);
  EXPECT_EQ(host.Count(Call::Open), 1);
  EXPECT_EQ(host.Count(Call::Close), 0);

  input.Close();
  EXPECT_EQ(host.Count(Call::Close), 1);
  OpenForReading(later);
  ReadExact(later, first);
  EXPECT_EQ(std::string(first.begin(), first.end()), "abc");
  EXPECT_EQ(TakeStatus(), 0);
}

// Examinations share nothing: two of the same name are two opens, and each
// lets go of its own file when it ends, without a word about it.
TEST_F(FileLayer, EachInputIsItsOwnOpenAndClosesAtItsEnd) {
  FakeHost host;
  host.Fail(Call::Close, 1, EIO);
  {
    Input first(testing::Sys(), ten.c_str());
    Input second(testing::Sys(), ten.c_str());
    for (Input* input : {&first, &second}) {
      DataFile file;
      BindFile(file, *input);
      OpenForReading(file);
      std::array<std::uint8_t, 2> buffer{};
      ReadExact(file, buffer);
      CloseFile(file);
    }
    EXPECT_EQ(host.Count(Call::Open), 2);
    EXPECT_EQ(host.Count(Call::Close), 0);
  }
  EXPECT_EQ(host.Count(Call::Close), 2);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, ReadsPastTheHeaderGoToTheFileAtTheirOwnPlace) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += static_cast<char>('A' + i);
  const std::string path = dir.Write("forty", testing::Text(forty));
  DataFile file;
  Open(file, path);
  std::array<std::uint8_t, 30> part{};
  ReadExact(file, part);
  EXPECT_EQ(std::string(part.begin(), part.end()), forty.substr(0, 30));
  OpenForReading(file);
  std::array<std::uint8_t, 50> more{};
  ReadExact(file, more);
  EXPECT_EQ(std::string(more.begin(), more.begin() + 40), forty);
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
}

// A pipe can be read once; the layer keeps the header it read so every stage
// sees it, and counts the rest to find the length.
TEST_F(FileLayer, PipeGivesEveryStageTheSameBytesAndItsTrueLength) {
  std::string bytes(50000, '.');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const testing::PipeInput pipe(bytes);
  Input input(testing::Sys(), pipe.Name().c_str());
  DataFile probe;
  BindFile(probe, input);
  OpenForReading(probe);
  std::array<std::uint8_t, 16> header{};
  ReadExact(probe, header);
  CloseFile(probe);
  DataFile report;
  BindFile(report, input);
  OpenForReading(report);
  std::array<std::uint8_t, 24> longer{};
  ReadExact(report, longer);
  EXPECT_EQ(std::string(longer.begin(), longer.end()), bytes.substr(0, 24));
  EXPECT_EQ(FileSizeInBytes(report), 50000);
  EXPECT_EQ(FileSizeInBytes(report), 50000);
  CloseFile(report);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, DeviceIsNeverReadToAnEndItDoesNotHave) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no endless character device like /dev/zero; the end-to-end tests show NUL, CON "
                  "and a console are refused at once";
#endif
  DataFile file;
  Open(file, "/dev/zero");
  std::array<std::uint8_t, 16> buffer{};
  ReadExact(file, buffer);
  EXPECT_EQ(FileSizeInBytes(file), 0);
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, ReadAfterTheEndWasReachedStillGetsTheBytes) {
  FakeHost host;
  DataFile file;
  Open(file, ten);
  std::array<std::uint8_t, 16> header{};
  ReadExact(file, header);
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
  OpenForReading(file);
  std::array<std::uint8_t, 10> again{};
  ReadExact(file, again);
  EXPECT_EQ(std::string(again.begin(), again.end()), "0123456789");
  EXPECT_EQ(TakeStatus(), 0);
  EXPECT_EQ(host.Count(Call::Read), 1);
}

TEST_F(FileLayer, LongNameOpensTheFileItNames) {
  // Were the name cut at 79 characters, the decoy would be opened instead.
  const std::string long_name = std::string(200, 'n');
  const std::string path = dir.Write(long_name, testing::Text("whole"));
  ASSERT_GT(path.size(), 79U);
  dir.Write(path.substr(dir.Path("").size(), 79 - dir.Path("").size()), testing::Text("decoy"));
  DataFile file;
  Open(file, path);
  std::array<std::uint8_t, 5> buffer{};
  ReadExact(file, buffer);
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "whole");
}

TEST_F(FileLayer, SizeIsSixtyFourBitAndLeavesThePositionAlone) {
  const std::string big = dir.Write("big", testing::Text("SPR"));
  testing::GrowSparse(big, 5LL << 30);
  DataFile file;
  Open(file, big);
  std::array<std::uint8_t, 1> buffer{};
  ReadExact(file, buffer);
  EXPECT_EQ(FileSizeInBytes(file), 5LL << 30);
  ReadExact(file, buffer);
  EXPECT_EQ(buffer[0], 'P');
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), 0);
}

TEST_F(FileLayer, FifoWithoutWriterOpensAtOnceAndReadsShort) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system: a pipe name with no server does not open";
#else
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DataFile file;
  Open(file, fifo);
  EXPECT_EQ(TakeStatus(), 0);
  std::array<std::uint8_t, 16> buffer{};
  ReadExact(file, buffer);
  CloseFile(file);
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
#endif
}

// A read-only file opens like any other; the host asks for reading only, which
// is what keeps it from failing there (permissions alone would not show it to
// a test run as root).
TEST_F(FileLayer, TheHostOpensForReadingOnly) {
  namespace fs = std::filesystem;
  const fs::path path = testing::PathOf(ten);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fileio::InputKind kind = fileio::InputKind::Stream;
  fileio::FileState state;
  fileio::FileIdentity identity;
  const fileio::HostHandle handle =
      fileio::SystemHost().OpenForReading(fileio::kNoFolder, ten.c_str(), {}, kind, state, identity);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(kind, fileio::InputKind::Seekable);
  EXPECT_EQ(state.size, 10);
#ifdef _WIN32
  DWORD put = 0;
  EXPECT_FALSE(::WriteFile(reinterpret_cast<HANDLE>(handle), "x", 1, &put, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::write(static_cast<int>(handle), "x", 1), -1);
#endif
  fileio::SystemHost().Close(handle);
  // Windows will not delete a read-only file with the directory.
  fs::permissions(path, fs::perms::owner_all);
}

struct HostFault {
  const char* name;
  Call call;
  int error_number;
};

class HostFaults : public FileLayer, public ::testing::WithParamInterface<HostFault> {};

// Each failure the host can report lands in the status as its own number and
// leaves the file closed after a close, whatever else happened. The host's
// close comes when the run lets go of the file.
TEST_P(HostFaults, RecordTheHostsNumber) {
  const HostFault fault = GetParam();
  FakeHost host;
  host.Fail(fault.call, 1, fault.error_number);
  Input input(testing::Sys(), ten.c_str());
  DataFile file;
  BindFile(file, input);
  OpenForReading(file);
  std::array<std::uint8_t, 4> buffer{};
  ReadExact(file, buffer);
  CloseFile(file);
  input.Close();
  EXPECT_FALSE(file.IsOpen());
  const int expected_last = fault.call == Call::Open ? fileio::StatusNotOpen : fault.error_number;
  EXPECT_EQ(TakeStatus(), expected_last);
}

INSTANTIATE_TEST_SUITE_P(FileLayer, HostFaults,
                         ::testing::Values(HostFault{"Open", Call::Open, EACCES}, HostFault{"Read", Call::Read, EIO},
                                           HostFault{"Close", Call::Close, EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

// A close cut short by a signal has let go of the file all the same, and a
// file only read has nothing left to lose: it is done, not failed.
TEST_F(FileLayer, InterruptedCloseIsDone) {
  FakeHost host;
  host.Fail(Call::Close, 1, fileio::SystemHost().InterruptedError());
  Input input(testing::Sys(), ten.c_str());
  DataFile file;
  BindFile(file, input);
  OpenForReading(file);
  CloseFile(file);
  input.Close();
  EXPECT_EQ(TakeStatus(), 0);
  EXPECT_EQ(host.Count(Call::Close), 1);
}

// The host's own number stays with the file beside the pending code, for
// the open and for a read after it. 2 is "not found" on both hosts.
TEST_F(FileLayer, TheHostsErrorIsKeptWithTheFile) {
  for (const Call call : {Call::Open, Call::Read}) {
    FakeHost host;
    host.Fail(call, 1, 2);
    Input input(testing::Sys(), ten.c_str());
    EXPECT_EQ(input.Reason(), fileio::FailureReason::Other);
    DataFile file;
    BindFile(file, input);
    OpenForReading(file);
    std::array<std::uint8_t, 4> buffer{};
    ReadExact(file, buffer);
    TakeStatus();
    EXPECT_EQ(input.Reason(), fileio::FailureReason::NotFound);
    EXPECT_FALSE(input.LengthKnown());
  }
}

TEST(FailureReasons, EachHostErrorHasOneReason) {
  using fileio::FailureReason;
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
  for (const auto& c : cases) EXPECT_EQ(fileio::ReasonOf(c.error), c.reason) << c.error;
}

// Each thread has its own pending code, so examinations side by side never
// take each other's failures.
TEST_F(FileLayer, EachThreadHasItsOwnPendingCode) {
  fileio::RecordStatus(fileio::StatusShortRead);
  std::uint16_t seen_there = 1;
  std::uint16_t taken_there = 0;
  std::thread([&] {
    seen_there = TakeStatus();
    fileio::RecordStatus(fileio::StatusFileChanged);
    taken_there = TakeStatus();
  }).join();
  EXPECT_EQ(seen_there, 0);
  EXPECT_EQ(taken_there, fileio::StatusFileChanged);
  EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
}

TEST_F(FileLayer, HostNumbersThatWouldReadAsOurOwnCodesBecomeGenericIoErrors) {
  // On Linux 100 is ENETDOWN, 103 ECONNABORTED: neither is a short read or a
  // file not open. From 150 up a code would say a device failed.
  const struct {
    int host;
    int shown;
  } cases[] = {{100, EIO}, {101, EIO}, {102, EIO}, {103, EIO},
               {149, 149}, {150, EIO}, {151, EIO}, {ENAMETOOLONG, ENAMETOOLONG}};
  for (const auto& c : cases) {
    FakeHost host;
    host.Fail(Call::Open, 1, c.host);
    DataFile file;
    Open(file, ten);
    EXPECT_EQ(TakeStatus(), c.shown) << c.host;
  }
}

// The header of a file on disk comes from one read between two identical
// states of the file, and its length from the same state: never the header
// of one state with the length of another.
TEST_F(FileLayer, HeaderAndLengthAreOfOneStateOfTheFile) {
  const struct {
    const char* name;
    // Changes the file before the n-th status taken after opening.
    std::function<void(const std::string&, int)> change;
    const char* header;
    std::int64_t length;
    int reads;
    int status;
  } cases[] = {
      {"holds still", nullptr, "0123456789", 10, 1, fileio::StatusShortRead},
      {"grows after the read",
       [](const std::string& path, int nth) {
         if (nth == 1) testing::Append(path, "abcdefghijklmnopqrstuvwxyz");
       },
       "0123456789abcdefghijklmn", 36, 2, 0},
      {"cut short after the read",
       [](const std::string& path, int nth) {
         if (nth == 1) std::filesystem::resize_file(testing::PathOf(path), 4);
       },
       "0123", 4, 2, fileio::StatusShortRead},
      {"never holds still", [](const std::string& path, int) { testing::Append(path, "z"); }, "0123456789", 14, 4,
       fileio::StatusFileChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("changing", testing::Text("0123456789"));
    FakeHost host;
    int statuses = 0;
    if (c.change) host.before_status = [&] { c.change(path, ++statuses); };
    Input input(testing::Sys(), path.c_str());
    DataFile file;
    BindFile(file, input);
    OpenForReading(file);
    std::array<std::uint8_t, 24> header{};
    ReadExact(file, header);
    const std::string got(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(std::strlen(c.header)));
    EXPECT_EQ(got, c.header);
    EXPECT_EQ(FileSizeInBytes(file), c.length);
    EXPECT_TRUE(input.LengthKnown());
    CloseFile(file);
    input.Close();
    EXPECT_EQ(TakeStatus(), c.status);
    EXPECT_EQ(host.Count(Call::Read), c.reads);
    EXPECT_EQ(host.Count(Call::Seek), c.reads - 1);
  }
}

TEST_F(FileLayer, StatusThatFailsAfterTheReadDeliversNothing) {
  FakeHost host;
  host.Fail(Call::Status, 1, EIO);
  DataFile file;
  Open(file, ten);
  std::array<std::uint8_t, 4> buffer{};
  ReadExact(file, buffer);
  EXPECT_EQ(TakeStatus(), EIO);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{}));
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override { TakeStatus(); }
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
  testing::RunToExit([&] {
    for (const auto& c : cases) {
      testing::Out().WriteNumber(c.value);
      testing::Out().EndLine();
      expected += std::string(c.text) + "\r\n";
    }
    return 0;
  });
  EXPECT_EQ(host.Output(), expected);
}

TEST_F(Console, TerminalShowsEachLineAtItsEnd) {
  host.terminal = true;
  testing::RunToExit([this] {
    testing::Out().WriteText("Width     = ");
    testing::Out().WriteNumber(160);
    EXPECT_TRUE(host.writes.empty());
    testing::Out().EndLine();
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
    testing::RunToExit([&] {
      for (int group = 0; group < c.groups; ++group) {
        for (int line = 0; line < c.lines_per_group; ++line) {
          const std::string text = std::to_string(group) + "." + std::to_string(line) + std::string(c.line_length, 'x');
          testing::Out().WriteText(text);
          testing::Out().EndLine();
          all += text + "\r\n";
          line_ends.push_back(all.size());
        }
        if (c.groups > 1) testing::Out().EndGroup();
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
  testing::RunToExit([&] {
    for (int group = 0; group < 3; ++group) {
      testing::Out().WriteText(line);
      testing::Out().EndLine();
      testing::Out().EndGroup();
    }
    return 0;
  });
  ASSERT_EQ(host.writes.size(), 2U);
  EXPECT_EQ(host.writes[0].size(), 4096U);
  EXPECT_EQ(host.writes[1].size(), 2048U);
}

TEST_F(Console, UnfinishedLineIsNeverWritten) {
  testing::RunToExit([] {
    testing::Out().WriteText("whole");
    testing::Out().EndLine();
    testing::Out().WriteText("half");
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
    const int status = testing::RunToExit([&] {
      testing::Out().WriteText("lost");
      testing::Out().EndLine();
      // The rest of the failed write's group (one file's lines) never
      // follows the failure; the next group may.
      testing::Out().WriteText("dropped");
      testing::Out().EndLine();
      testing::Out().EndGroup();
      testing::Out().WriteText("next");
      testing::Out().EndLine();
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
    const int status = testing::RunToExit([&] {
      testing::Out().SetStatusIfOutputLost(c.if_lost);
      testing::Out().WriteText("held");
      testing::Out().EndLine();
      return c.requested;
    });
    EXPECT_EQ(status, c.expected) << "requested " << c.requested << ", if lost " << c.if_lost;
  }
}

TEST_F(Console, InterruptedWriteWithoutBreakIsRetried) {
  host.terminal = true;
  host.Fail(Call::Write, 1, fileio::SystemHost().InterruptedError());
  testing::RunToExit([] {
    testing::Out().WriteText("line");
    testing::Out().EndLine();
    EXPECT_EQ(TakeStatus(), 0);
    return 0;
  });
  EXPECT_EQ(host.Output(), "line\r\n");
}

// A line for standard error leaves at once and whole, whatever standard
// output holds and whatever code is pending, and changes neither.
TEST_F(Console, ErrorLineLeavesWholeAndAtOnce) {
  host.error_terminal = true;
  testing::RunToExit([this] {
    testing::Out().WriteText("held");
    testing::Out().EndLine();
    fileio::RecordStatus(fileio::StatusShortRead);
    EXPECT_TRUE(testing::Out().WriteErrorLine("tavik: a message"));
    EXPECT_EQ(host.error_writes, std::vector<std::string>{"tavik: a message\r\n"});
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(TakeStatus(), fileio::StatusShortRead);
    // Each stream has its own answer.
    EXPECT_TRUE(testing::Out().IsTerminal(fileio::Stream::Error));
    EXPECT_FALSE(testing::Out().IsTerminal(fileio::Stream::Output));
    return 0;
  });
  EXPECT_EQ(host.Output(), "held\r\n");
}

// A break never ends the run from here: the run sees it and returns, and
// the entry's EndProcess writes out what was held and ends with 255.
TEST(UserBreak, TheEndWritesOutWhatWasHeldAndGives255) {
  FakeHost host;
  testing::WatchForUserBreak();
  const int status = testing::RunToExit([] {
    testing::Out().WriteText("held");
    testing::Out().EndLine();
    testing::Out().WriteText("half a line");
    testing::RaiseUserBreak();
    EXPECT_TRUE(testing::Sys().breaks.Arrived());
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
    testing::WatchForUserBreak();
    const int status = testing::RunToExit([&] {
      testing::Out().WriteText("held");
      testing::Out().EndLine();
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
    testing::WatchForUserBreak();
    if (c.first_takes >= 0) host.ShortWrite(1, c.first_takes);
    host.InterruptWrites(c.breaks);
    const int status = testing::RunToExit([] {
      testing::Out().WriteText("first");
      testing::Out().EndLine();
      testing::Out().WriteText("second");
      testing::Out().EndLine();
      EXPECT_EQ(TakeStatus(), 0);
      EXPECT_FALSE(testing::Out().OutputFailed());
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
        fileio::Host& host = fileio::SystemHost();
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
        const std::int64_t got = host.Read(reinterpret_cast<fileio::HostHandle>(read_end), &byte, 1);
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
        fileio::Host& host = fileio::SystemHost();
        host.CatchUserBreak([] { ++breaks_noted; });
        fileio::FileIdentity identity;
        const fileio::HostHandle list = host.StandardInput(identity);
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
  fileio::ListFailure failure;
};

ListRead ReadList(const std::string& list_name, fileio::NameEnd end) {
  fileio::NameList list(testing::Sys());
  ListRead read{{}, fileio::ListFailure::None};
  if (list.Open(list_name.c_str(), end)) {
    std::string_view name;
    while (list.Next(name)) read.names.emplace_back(name);
  }
  read.failure = list.Failure();
  return read;
}

class Lists : public ::testing::Test {
 protected:
  void SetUp() override { TakeStatus(); }
  TempDir dir;
};

// The limit is one length, wherever the name sits in the list: the reads a
// name arrives in, and what came before it, change nothing.
TEST_F(Lists, TheNameLimitIsTheSameWhereverTheNameSits) {
  constexpr std::size_t kLimit = fileio::NameList::kLongestName;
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
    fileio::NameEnd end;
    bool taken;
  } cases[] = {
      {"at the limit first", "", at_limit, fileio::NameEnd::Line, true},
      {"at the limit after an empty line", "\n", at_limit, fileio::NameEnd::Line, true},
      {"at the limit after a long name", long_one + "\n", at_limit, fileio::NameEnd::Line, true},
      {"at the limit ending in CR after a long name", long_one + "\n", at_limit + "\r", fileio::NameEnd::Line, true},
      {"at the limit, its CR ending a read", up_to_a_read + "\n", at_limit + "\r", fileio::NameEnd::Line, true},
      {"one over first", "", over, fileio::NameEnd::Line, false},
      {"one over after an empty line", "\n", over, fileio::NameEnd::Line, false},
      {"one over after a long name", long_one + "\n", over, fileio::NameEnd::Line, false},
      {"NUL-ended at the limit after a long name", long_one + '\0', at_limit, fileio::NameEnd::Nul, true},
      {"NUL-ended one over after an empty name", std::string(1, '\0'), over, fileio::NameEnd::Nul, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char separator = c.end == fileio::NameEnd::Nul ? '\0' : '\n';
    const std::string list =
        dir.Write("list", testing::Text(c.before + c.name_in_list + separator + "after" + separator));
    FakeHost host;
    const ListRead read = ReadList(list, c.end);
    ASSERT_FALSE(read.names.empty() && c.before.size() > 1);
    const std::size_t earlier = c.before.size() > 1 ? 1 : 0;
    if (c.taken) {
      ASSERT_EQ(read.names.size(), earlier + 2);
      EXPECT_EQ(read.names[earlier].size(), kLimit);
      EXPECT_EQ(read.names.back(), "after");
      EXPECT_EQ(read.failure, fileio::ListFailure::None);
    } else {
      EXPECT_EQ(read.names.size(), earlier);
      EXPECT_EQ(read.failure, fileio::ListFailure::NameTooLong);
    }
  }
}

TEST_F(Lists, ANulEndedNameKeepsItsCarriageReturn) {
  const std::string list = dir.Write("list", testing::Text(std::string("cr\r\0lf\r\n\0", 9)));
  FakeHost host;
  const ListRead read = ReadList(list, fileio::NameEnd::Nul);
  EXPECT_EQ(read.names, (std::vector<std::string>{"cr\r", "lf\r\n"}));
}

TEST_F(Lists, AFailedListSaysWhy) {
  FakeHost host;
  fileio::NameList missing(testing::Sys());
  EXPECT_FALSE(missing.Open(dir.Path("nosuch").c_str(), fileio::NameEnd::Line));
  EXPECT_EQ(missing.Failure(), fileio::ListFailure::Open);
  EXPECT_EQ(missing.Reason(), fileio::FailureReason::NotFound);
  EXPECT_NE(missing.ErrorNumber(), 0);
  EXPECT_FALSE(testing::Sys().host.ErrorText(missing.ErrorNumber()).empty());
  EXPECT_NE(testing::Sys().host.ErrorText(missing.ErrorNumber()).back(), '\n');

  const std::string list = dir.Write("list", testing::Text("a\nb\n"));
  host.FailBlockRead(1, EIO);
  fileio::NameList failing(testing::Sys());
  ASSERT_TRUE(failing.Open(list.c_str(), fileio::NameEnd::Line));
  std::string_view name;
  EXPECT_FALSE(failing.Next(name));
  EXPECT_TRUE(failing.Failed());
  EXPECT_EQ(failing.Failure(), fileio::ListFailure::Read);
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
    fileio::ListFailure failure;
  } cases[] = {
      {"little-endian with a mark",
       "\xFF\xFE" + little(u"a.spr\r\n\u00E9.ppr\r\n"),
       {"a.spr", "\xC3\xA9.ppr"},
       fileio::ListFailure::None},
      {"little-endian without a mark", little(u"a.spr\r\nb.ppr"), {"a.spr", "b.ppr"}, fileio::ListFailure::None},
      {"one name without a mark", little(u"x\n"), {"x"}, fileio::ListFailure::None},
      {"big-endian with a mark",
       "\xFE\xFF" + big(u"a.spr\n\u4E2D.ppr\n"),
       {"a.spr", "\xE4\xB8\xAD.ppr"},
       fileio::ListFailure::None},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "a.spr\nb.ppr\n",
       {"a.spr", "b.ppr"},
       fileio::ListFailure::None},
      {"UTF-8 without a mark", "ab\ncd\n", {"ab", "cd"}, fileio::ListFailure::None},
      // The last name's high surrogate has no pair: it keeps its own bytes.
      {"last name ends in a lone surrogate",
       "\xFF\xFE" + little(u"a\n") + little(std::u16string(1, u'b')) + std::string("\x00\xD8", 2),
       {"a", "b\xED\xA0\x80"},
       fileio::ListFailure::None},
      {"ends in half a character",
       "\xFF\xFE" + little(u"a\nb\n") + "c",
       {"a", "b"},
       fileio::ListFailure::HalfCharacter},
      {"ends in half a character without a mark", little(u"a\nbc") + "d", {"a"}, fileio::ListFailure::HalfCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir.Write("list", testing::Text(c.bytes));
    FakeHost host;
    host.lists_may_be_utf16 = true;
    const ListRead read = ReadList(list, fileio::NameEnd::Line);
    EXPECT_EQ(read.names, c.names);
    EXPECT_EQ(read.failure, c.failure);
  }
  // Names of one character ended by NULs hold a NUL in every other byte,
  // and are UTF-8 all the same.
  const std::string nul_ended = dir.Write("list", testing::Text(std::string("a\0b\0", 4)));
  FakeHost host;
  host.lists_may_be_utf16 = true;
  EXPECT_EQ(ReadList(nul_ended, fileio::NameEnd::Nul).names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Lists, AListThatIsStandardOutputIsToldApart) {
  const std::string list_name = dir.Write("list", testing::Text("a\n"));
  FakeHost host;
  fileio::NameList list(testing::Sys());
  ASSERT_TRUE(list.Open(list_name.c_str(), fileio::NameEnd::Line));
  const fileio::FileIdentity identity = list.Identity();
  ASSERT_TRUE(identity.known);
  EXPECT_TRUE(identity.regular);
  const auto same = [](const fileio::FileIdentity& of_list) { return of_list; };
  const auto another = [](const fileio::FileIdentity& of_list) {
    return fileio::FileIdentity{of_list.device, of_list.file + 1, true, true};
  };
  const auto unknown = [](const fileio::FileIdentity&) { return fileio::FileIdentity{}; };
  struct Case {
    const char* name;
    std::string list;
    // Standard output's identity, given the list's.
    fileio::FileIdentity (*output)(const fileio::FileIdentity& of_list);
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
    ASSERT_TRUE(list.Open(c.list.c_str(), fileio::NameEnd::Line));
    const fileio::FileIdentity output = c.output(list.Identity());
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
  const int columns = fileio::SystemHost().TerminalColumns(fileio::Stream::Error);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(terminal);
  ::close(pty);
  EXPECT_EQ(columns, 77);
  // Not a terminal: no width at all.
  EXPECT_EQ(fileio::SystemHost().TerminalColumns(fileio::Stream::Output) == 0, ::isatty(STDOUT_FILENO) == 0);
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
  const ListRead read = ReadList("-", fileio::NameEnd::Line);
  writer.join();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(read.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read.failure, fileio::ListFailure::None);
}
#endif

#ifndef _WIN32
// A disk's status gives no size: its length is its medium's. Shown on a
// loop device over a small file, which takes root.
TEST_F(FileLayer, ABlockDevicesLengthIsItsMediums) {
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
  std::int64_t length = 0;
  {
    Input input(testing::Sys(), device.c_str());
    DataFile file;
    BindFile(file, input);
    OpenForReading(file);
    std::array<std::uint8_t, 4> header{};
    ReadExact(file, header);
    length = FileSizeInBytes(file);
    EXPECT_EQ(header, (std::array<std::uint8_t, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
  }
  testing::RunProgram("/bin/sh", {"-c", R"(exec losetup -d "$0")", device});
  EXPECT_EQ(length, kLength);
  EXPECT_EQ(TakeStatus(), 0);
}
#endif

// Each file's open is let go of before the next name is opened, however
// many inputs a run goes through.
TEST_F(FileLayer, EveryOpenIsLetGoOf) {
  FakeHost host;
  {
    Input first(testing::Sys(), ten.c_str());
    DataFile file;
    BindFile(file, first);
    OpenForReading(file);
    Input second(testing::Sys(), ten.c_str());
    BindFile(file, second);
    OpenForReading(file);
    // Two examinations under way: two open files.
    EXPECT_EQ(host.open_handles, 2);
    first.Close();
    EXPECT_EQ(host.open_handles, 1);
  }
  EXPECT_EQ(host.open_handles, 0);
  EXPECT_EQ(TakeStatus(), 0);
}

// The state reported before and after the header's read is scripted here:
// more bytes than either length, or a new change time at the same size,
// means the file changed under the read, which is then made again.
TEST_F(FileLayer, AChangeTheStatesHideIsReadAgain) {
  const struct {
    const char* name;
    // The states the open (0) and each status after it report.
    std::function<void(int, fileio::FileState&)> adjust;
    int reads;
    std::int64_t length;
  } cases[] = {
      {"more bytes than the length before and after",
       [](int nth, fileio::FileState& state) {
         if (nth <= 1) state.size = 0;
       },
       // The third read's states agree with each other, not the second's.
       3, 10},
      {"the same size with a new change time",
       [](int nth, fileio::FileState& state) {
         if (nth == 0) state.change -= 1;
       },
       2, 10},
      {"neither", nullptr, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.adjust_state = c.adjust;
    Input input(testing::Sys(), ten.c_str());
    DataFile file;
    BindFile(file, input);
    OpenForReading(file);
    std::array<std::uint8_t, 10> header{};
    ReadExact(file, header);
    EXPECT_EQ(FileSizeInBytes(file), c.length);
    EXPECT_EQ(host.Count(Call::Read), c.reads);
    EXPECT_EQ(TakeStatus(), 0);
  }
}

// After a break, on any thread, what would open or read a file fails as
// interrupted without reaching the host; a file already open is still let
// go of.
TEST(UserBreak, AfterABreakFilesAreNotOpenedOrReadButAreLetGo) {
  const TempDir dir;
  const std::string ten = dir.Write("ten", testing::Text("0123456789"));
  const struct {
    const char* name;
    Call call;
    void (*operation)(DataFile&, Input&);
    int calls_after_break;
    bool fails;
  } cases[] = {
      {"open", Call::Open, [](DataFile& file, Input&) { OpenForReading(file); }, 0, true},
      {"read", Call::Read,
       [](DataFile& file, Input&) {
         std::array<std::uint8_t, 4> buffer{};
         ReadExact(file, buffer);
       },
       0, true},
      {"close", Call::Close, [](DataFile&, Input& input) { input.Close(); }, 1, false},
  };
  for (const bool other_thread : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (other_thread ? " on another thread" : ""));
      FakeHost host;
      testing::WatchForUserBreak();
      Input input(testing::Sys(), ten.c_str());
      DataFile file;
      BindFile(file, input);
      if (c.call != Call::Open) OpenForReading(file);
      const int before = host.Count(c.call);
      testing::RaiseUserBreak();
      std::uint16_t status = 0;
      const auto operate = [&] {
        c.operation(file, input);
        status = TakeStatus();
      };
      if (other_thread) {
        std::thread(operate).join();
      } else {
        operate();
      }
      EXPECT_EQ(host.Count(c.call) - before, c.calls_after_break);
      EXPECT_EQ(status != 0, c.fails);
    }
  }
}

}  // namespace
}  // namespace tavik
