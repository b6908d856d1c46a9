/*
 * Turns control group limits into a number of processors. ProcessorsOfGroups goes through the
 * group list line by line, reads the limit files of each group and its ancestors through the two
 * callbacks, and keeps the smallest result. Text that is absent or malformed counts as no limit
 * rather than as an error. ProcessorsAllowed then combines that result with the number the run may
 * run on.
 */
#include "system/processors.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tavik::sys {
namespace {

// Trims only trailing newlines and spaces, then requires the whole rest to be a number: "100000\n"
// gives 100000, while empty text, a leading space, "12x" or an overflow gives nullopt.
std::optional<std::int64_t> Number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Where a group's files are below the mount, from its own folder up to the
// mount itself: "/a/b" gives "/a/b/", "/a/", "/".
std::vector<std::string> FoldersUp(std::string_view group) {
  std::string folder(group);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::vector<std::string> up;
  for (;;) {
    up.push_back(folder + "/");
    if (folder.empty()) break;
    // The group must start with '/', as the caller checks: otherwise rfind could find nothing and
    // erase would throw.
    folder.erase(folder.rfind('/'));
  }
  return up;
}

// Keeps the fewer.
void Fewest(std::optional<unsigned>& fewest, std::optional<unsigned> found) {
  if (found && (!fewest || *found < *fewest)) fewest = found;
}

}  // namespace

std::optional<unsigned> ProcessorsOfQuota(std::int64_t quota, std::int64_t period) {
  if (quota < 0 || period <= 0) return std::nullopt;
  // Rounds up by the remainder, since adding to the quota first could overflow: 150000 in 100000
  // gives 1 + 1 = 2.
  const std::int64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
  // A quota of 0 still gives 1, and the upper bound keeps the cast within unsigned.
  return static_cast<unsigned>(std::clamp<std::int64_t>(whole, 1, 1 << 20));
}

std::optional<unsigned> ProcessorsOfCpuMax(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space);
  const std::optional<std::int64_t> period = Number(text.substr(space + 1));
  if (!period || quota == "max") return std::nullopt;
  const std::optional<std::int64_t> amount = Number(quota);
  if (!amount) return std::nullopt;
  return ProcessorsOfQuota(*amount, *period);
}

std::optional<unsigned> ProcessorsOfGroups(std::string_view self, const ReadGroupFile& read_v2,
                                           const ReadGroupFile& read_v1_cpu) {
  std::optional<unsigned> fewest;
  // Each line is HIERARCHY:CONTROLLERS:PATH; v2's has hierarchy 0 and no
  // controllers.
  while (!self.empty()) {
    const std::size_t end = self.find('\n');
    const std::string_view line = self.substr(0, end);
    self = end == std::string_view::npos ? std::string_view() : self.substr(end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons split the line, so a path may hold more: "0::/a:b" gives "/a:b".
    const std::string_view group = line.substr(second + 1);
    if (group.empty() || group.front() != '/') continue;
    if (line.substr(0, first) == "0" && controllers.empty()) {
      for (const std::string& folder : FoldersUp(group)) {
        if (const std::optional<std::string> text = read_v2(folder + "cpu.max"))
          Fewest(fewest, ProcessorsOfCpuMax(*text));
      }
      continue;
    }
    // v1: the controller list that holds "cpu" as one of its words.
    bool cpu = false;
    // Compares whole words, so "cpu,cpuacct" matches but "cpuset" does not.
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      cpu = cpu || rest.substr(0, comma) == "cpu";
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!cpu) continue;
    for (const std::string& folder : FoldersUp(group)) {
      const std::optional<std::string> quota = read_v1_cpu(folder + "cpu.cfs_quota_us");
      const std::optional<std::string> period = read_v1_cpu(folder + "cpu.cfs_period_us");
      // A folder lacking either file is passed over, and those above it can still set a limit.
      if (!quota || !period) continue;
      const std::optional<std::int64_t> q = Number(*quota);
      const std::optional<std::int64_t> p = Number(*period);
      if (q && p) Fewest(fewest, ProcessorsOfQuota(*q, *p));
    }
  }
  return fewest;
}

unsigned ProcessorsAllowed(unsigned may_run_on, std::optional<unsigned> quota) {
  // With 8 processors and a quota of 2 this gives 2; a quota never raises the number.
  const unsigned allowed = quota ? std::min(may_run_on, *quota) : may_run_on;
  return std::max(allowed, 1U);
}

}  // namespace tavik::sys
