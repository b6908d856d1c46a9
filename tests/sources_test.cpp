// Where a run's names lead: each goes to the first source that takes it,
// and what it yields says how each entry is read, so that reading it gives
// what reading the file by its path gives.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/records.h"
#include "sources/examination.h"
#include "sources/source.h"
#include "sources/urls/url_source.h"
#include "sources/walk_source.h"
#include "system/path_rules.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

namespace tavik {
namespace {

using sources::Reach;

std::string ViaWord(Reach::Via via) {
  switch (via) {
    case Reach::Via::Path:
      return "path";
    case Reach::Via::InFolder:
      return "in-folder";
    case Reach::Via::Url:
      return "url";
  }
  return "?";
}

// Each entry as "NAME VIA", or "NAME known" for one its source already
// knows, with the name as it may be shown.
struct Yielding {
  sources::Yielded yielded;
  std::vector<std::string> entries;
  std::vector<sources::Entry> kept;
};

Yielding YieldAll(std::vector<sources::Source*> sources, const std::string& name) {
  Yielding out;
  out.yielded = sources::YieldFrom(sources, name, false, [&out](const sources::Entry& entry) {
    std::string holder;
    std::string shown(sources::NameToShow(entry.name, entry.reach, holder));
    out.entries.push_back(shown + " " + (entry.known != nullptr ? "known" : ViaWord(entry.reach.via)));
    sources::Entry kept = entry;
    kept.known = nullptr;
    out.kept.push_back(kept);
    return true;
  });
  return out;
}

TEST(Sources, EachNameGoesToTheFirstSourceThatTakesIt) {
  testing::RealSystem real;
  testing::TempDir dir;
  std::filesystem::create_directory(testing::PathOf(dir.Path("d")));
  dir.Write("d/a.spr", testing::SingleFile(4, 3, 8, 64));
  const std::string folder = dir.Path("d");
  const std::string inside = folder + sys::FolderSeparator() + "a.spr";
  std::vector<std::string> walked = {inside + " in-folder"};
#ifndef _WIN32
  // What the walk meets and never opens comes with its record.
  const std::string pipe = folder + sys::FolderSeparator() + "p";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  walked.push_back(pipe + " known");
#endif
  sources::UrlSource::Settings settings;
  sources::UrlSource urls(real.system, settings);
  sources::WalkSource walks(real.system, {});
  sources::PathSource paths;
  struct Case {
    std::string name;
    bool walking;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {folder, true, walked},
      // Without a walk a folder is one more name to open, and is reported
      // as the file it is not.
      {folder, false, {folder + " path"}},
      {inside, true, {inside + " path"}},
      // Only a scheme at the very start makes a URL.
      {"./s3:/bucket/key", true, {"./s3:/bucket/key path"}},
      {dir.Path("missing"), true, {dir.Path("missing") + " path"}},
  };
  for (const Case& c : cases) {
    std::vector<sources::Source*> order = {&urls};
    if (c.walking) order.push_back(&walks);
    order.push_back(&paths);
    const Yielding got = YieldAll(order, c.name);
    EXPECT_EQ(got.yielded.outcome, sources::Yielded::Outcome::Done) << c.name;
    EXPECT_EQ(got.entries, c.entries) << c.name;
  }
}

TEST(Sources, AnEntryReadAsItsReachSaysGivesWhatItsPathGives) {
  testing::RealSystem real;
  testing::TempDir dir;
  std::filesystem::create_directory(testing::PathOf(dir.Path("d")));
  dir.Write("d/a.spr", testing::SingleFile(4, 3, 8, 64));
  dir.Write("d/b.ppr", testing::PackedFile(2, 2, 4, 48));
  dir.Write("d/c.txt", testing::Text("no picture"));
  sources::WalkSource walks(real.system, {});
  const Yielding got = YieldAll({&walks}, dir.Path("d"));
  ASSERT_EQ(got.kept.size(), 3U);
  for (const sources::Entry& entry : got.kept) {
    const std::string name(entry.name);
    EXPECT_EQ(core::JsonRecord(name, sources::Examine(real.system, entry.name, entry.reach)),
              core::JsonRecord(name, sources::ExamineFile(real.system, name)))
        << name;
  }
}

TEST(Sources, AUrlIsShownWithoutItsUserAndPassword) {
  testing::RealSystem real;
  sources::UrlSource urls(real.system, {});
  sources::PathSource paths;
  // Nothing is asked of the server until the entry is read.
  const Yielding got = YieldAll({&urls, &paths}, "https://user:secret@127.0.0.1:9/x.spr");
  if (got.yielded.outcome == sources::Yielded::Outcome::Failed) {
    // A build that reads no URLs says so, under the same name.
    EXPECT_EQ(got.yielded.shown_name, "https://127.0.0.1:9/x.spr");
    EXPECT_TRUE(got.entries.empty());
  } else {
    EXPECT_EQ(got.entries, std::vector<std::string>{"https://127.0.0.1:9/x.spr url"});
  }
}

}  // namespace
}  // namespace tavik
