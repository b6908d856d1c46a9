#pragma once
// How many processors a run may use, as the system limits it: the
// processors it may run on (its affinity), and the share of processor time
// its control group allows. A run on a cluster's node, in a container or
// under taskset is often given far fewer than the machine has, and a run
// that starts a thread for each processor the machine has makes its
// threads wait on each other for nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::sys {

// A quota of `quota` microseconds of processor time in each `period`, as
// many processors' worth, rounded up; nullopt for no limit (a quota that
// is negative, as cgroup v1 says none) or a period that is none.
std::optional<unsigned> ProcessorsOfQuota(std::int64_t quota, std::int64_t period);

// The same from the text of cgroup v2's cpu.max ("QUOTA PERIOD", or "max
// PERIOD" for none); nullopt for none or for text that is no such line.
std::optional<unsigned> ProcessorsOfCpuMax(std::string_view text);

// The processors' worth the control groups of the process allow: the
// fewest that its own group or any group above it allows. `self` is the
// text of /proc/self/cgroup; `read` gives the text of a file below the
// groups' mount (such as "/a/b/cpu.max"), or nullopt where there is none.
// Under cgroup v2 each group's cpu.max counts; under v1, the cpu
// controller's cpu.cfs_quota_us and cpu.cfs_period_us of the group's own
// folder and those above it. Nullopt when nothing limits it.
using ReadGroupFile = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<unsigned> ProcessorsOfGroups(std::string_view self, const ReadGroupFile& read_v2,
                                           const ReadGroupFile& read_v1_cpu);

// At least 1: the processors the run may run on, or fewer where a quota
// says so.
unsigned ProcessorsAllowed(unsigned may_run_on, std::optional<unsigned> quota);

}  // namespace tavik::sys
