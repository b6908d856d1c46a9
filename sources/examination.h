#pragma once
// One file's examination as the file layer carries it out: the file is
// opened once and read as the core's rules ask, and what was read is handed
// to core::Examine, which gives the result. The checks that only an open
// file can answer (the run's own list or output, a walk's entry still in
// its place) are here too.
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "sources/input.h"
#include "sources/tree_walk.h"
#include "sources/urls/remote.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {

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
core::FileResult ExamineFile(const sys::System& system, std::string_view name, const sys::FileIdentity* list = nullptr,
                             bool may_wait = true, const std::function<void()>* before_waiting = nullptr);

// The same for an entry a walk listed: its own name (the end of `name`,
// the name as shown, from `own_name_at` on) is opened within `folder`, and
// only if it is a file on disk; anything else that took its place is
// reported as no file, unread, and a link that took it by the walk's rules
// for links. A file its shown name no longer led to once read is never
// reported under that name (see FileResult::folder_moved). `folder_length`
// and `link` are as in EntryPlace. `at` is the folder's handle on this
// thread: its own (see BorrowedFolders), or the folder's.
core::FileResult ExamineEntry(const sys::System& system, std::string_view name, std::size_t own_name_at,
                              const Folder& folder, sys::HostHandle at, std::size_t folder_length, bool link,
                              bool may_wait = true);

// The same for a URL, read with one request through `remote`; where it
// could not be read (reason Network), why, in `cause` when given.
core::FileResult ExamineRemote(const sys::System& system, Remote& remote, std::string_view name,
                               RemoteCause* cause = nullptr);
// The same without waiting for the answer: `done` gets the result once, on
// the thread that carries the requests, or at once on this one where no
// request can be made.
void ExamineRemoteThen(const sys::System& system, Remote& remote, std::string_view name,
                       std::function<void(const core::FileResult&)> done);

// The result of a file that opened: its first bytes read as the probe asks
// for them, its length once it is seen to be a picture, and the file let
// go of then (any other is let go of when `input` ends).
core::FileResult ExamineOpen(Input& input);

}  // namespace tavik::sources
