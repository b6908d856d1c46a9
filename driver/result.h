#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "fileio/data_file.h"
#include "fileio/host.h"
#include "fileio/process.h"
#include "fileio/remote.h"
#include "fileio/tree_walk.h"
#include "formats/run_header.h"

namespace tavik::driver {

// What a run says of one file, worked out once; the text lines, the JSON
// record and the CSV row are only ways of showing it.
enum class Outcome {
  // The full report.
  Ok,
  // "File does not exist!"
  Missing,
  // "Not a valid Pelorin SPR/PPR file."
  Invalid,
  // A report that ends with an "Error: " line.
  Error,
};

// Why a file that was read is not a picture of either format.
enum class InvalidReason {
  // Its first bytes hold neither format's tag (a file too short to hold one
  // included).
  NoTag,
  // It holds no byte at all.
  Empty,
  // It is not a file: a device that is not a disk, or a pipe, socket or
  // device met in a walk, which is never opened.
  NotAFile,
};

struct FileResult {
  Outcome outcome = Outcome::Missing;
  // The format line, when it was shown: KindNone otherwise.
  formats::FileKind format = formats::KindNone;
  // The run count, width, height and colours lines were shown. A failure
  // silences the lines after it, so they are shown together or not at all.
  bool values_shown = false;
  std::int64_t runs = 0;
  // False only for a header whose file's length was never given (a caller
  // of the library that knows the first bytes alone): no count can be had.
  bool runs_known = true;
  formats::HeaderValues values{};
  // The number on the "Error: " line; 0 when there is none.
  std::uint16_t error = 0;
  // Why the file was not read: set only when the outcome is Missing.
  fileio::FailureReason reason = fileio::FailureReason::Other;
  // Why the file is no picture: set only when the outcome is Invalid.
  InvalidReason invalid = InvalidReason::NoTag;
  // The length the run saw, the one the run count comes from, when
  // `size_known` says the run learnt it.
  bool size_known = false;
  std::int64_t size = 0;
  // The name opens the stream the list of names is read from: not a byte
  // of it was read, and the run is to end here.
  bool is_list = false;
  // A walk's entry found, once read, under a folder whose path no longer
  // leads to it: the record is the folder's, `missing` with reason
  // `moved`, and the folder's entries after it in the walk are not shown.
  bool folder_moved = false;
  // Only where the examination was told not to wait: the file could be
  // examined only by waiting (another program holds it under a lease), so
  // nothing was read and it is to be examined again where waiting is fine.
  bool would_wait = false;
};

// The checks and the report of one file: every rule of a run, with the file
// opened once and let go of at the end. `name` is followed by a NUL in
// memory; a name that holds a NUL itself names no file. Everything the
// examination touches is its own, so files may be examined side by side,
// each on a thread of its own. When `list` is given and is not a file on
// disk, a name that opens that same stream is let go of unread, with
// `is_list` set: reading it would swallow the rest of the list.
// Unless `may_wait`, a file that could only be examined by waiting gives a
// result with `would_wait` set and nothing else.
// `before_waiting`, when given, runs before the examination waits on a pipe's
// writer: on the thread that shows results, the output held leaves first.
FileResult ExamineFile(const fileio::System& system, std::string_view name, const fileio::FileIdentity* list = nullptr,
                       bool may_wait = true, const std::function<void()>* before_waiting = nullptr);

// The same for an entry a walk listed: its own name (the end of `name`,
// the name as shown, from `own_name_at` on) is opened within `folder`, and
// only if it is a file on disk; anything else that took its place is
// reported as no file, unread, and a link that took it by the walk's rules
// for links. A file its shown name no longer led to once read is never
// reported under that name (see FileResult::folder_moved). `folder_length`
// and `link` are as in fileio::EntryPlace.
FileResult ExamineEntry(const fileio::System& system, std::string_view name, std::size_t own_name_at,
                        const fileio::Folder& folder, std::size_t folder_length, bool link, bool may_wait = true);

// The same for a URL, read with one request through `remote`; where it
// could not be read (reason Network), why, in `cause` when given.
FileResult ExamineRemote(const fileio::System& system, fileio::Remote& remote, std::string_view name,
                         fileio::RemoteCause* cause = nullptr);

// True when the name is not empty and the file opens for reading. Leaves no
// status pending, so a refusal that follows is always shown.
bool FileIsPresent(fileio::Input& input);
// The report of a file the checks accepted as `kind`. Lets go of the file.
FileResult ReportFileInfo(fileio::Input& input, formats::FileKind kind);
// The report of a file whose first bytes are `head` (as many as it holds,
// up to a header's size) and whose length is `length`, by the same rules as
// a file read from disk that held still: for what was read in one request
// over the network, where the answer is one state of the object.
FileResult ReportHead(std::span<const std::uint8_t> head, std::int64_t length);
// Makes `result` the report of a file read and found to be no picture,
// with why and, where the reading learnt it, its length.
void MarkInvalid(FileResult& result, const fileio::Input& input);

}  // namespace tavik::driver
