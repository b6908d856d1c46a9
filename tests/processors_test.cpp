// How many processors a run may use: its affinity and its control groups'
// quotas, read as the system writes them.
#ifdef __linux__
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "system/host.h"
#include "system/processors.h"

namespace tavik {
namespace {

TEST(Processors, AQuotaIsAsManyProcessorsAsItsShareRoundedUp) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> processors;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2U},
      {"150000 100000\n", 2U},
      {"50000 100000\n", 1U},
      {"1 100000", 1U},
      {"400000 100000", 4U},
      // Not a line of cpu.max: no limit is taken from it.
      {"", std::nullopt},
      {"200000", std::nullopt},
      {"x 100000", std::nullopt},
      {"200000 0", std::nullopt},
      {"-1 100000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::ProcessorsOfCpuMax(c.cpu_max), c.processors) << c.cpu_max;
  // cgroup v1 says no quota with -1.
  EXPECT_EQ(sys::ProcessorsOfQuota(-1, 100000), std::nullopt);
  EXPECT_EQ(sys::ProcessorsOfQuota(300000, 100000), 3U);
}

TEST(Processors, TheFewestAnyGroupAboveTheProcessAllowsCount) {
  // Files below each hierarchy's mount, as the groups would hold them.
  using Files = std::map<std::string, std::string>;
  const auto reader = [](const Files& files) {
    return [&files](const std::string& path) -> std::optional<std::string> {
      const auto found = files.find(path);
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
  };
  struct Case {
    const char* name;
    const char* self;
    Files v2;
    Files v1;
    std::optional<unsigned> processors;
  };
  const Case cases[] = {
      {"v2, own group", "0::/job/step\n", {{"/job/step/cpu.max", "300000 100000\n"}}, {}, 3U},
      {"v2, a group above is tighter",
       "0::/job/step\n",
       {{"/job/step/cpu.max", "800000 100000\n"}, {"/job/cpu.max", "200000 100000\n"}},
       {},
       2U},
      {"v2, the mount's own group (a container's)", "0::/\n", {{"/cpu.max", "100000 100000\n"}}, {}, 1U},
      {"v2, no limit anywhere", "0::/a\n", {{"/a/cpu.max", "max 100000\n"}}, {}, std::nullopt},
      {"v1, the cpu controller's quota",
       "12:memory:/x\n4:cpu,cpuacct:/x\n",
       {},
       {{"/x/cpu.cfs_quota_us", "250000\n"}, {"/x/cpu.cfs_period_us", "100000\n"}},
       3U},
      {"v1, no quota",
       "4:cpuacct,cpu:/x\n",
       {},
       {{"/x/cpu.cfs_quota_us", "-1\n"}, {"/x/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      // A controller whose name only begins with "cpu" is not the cpu one.
      {"v1, cpuset alone",
       "3:cpuset:/x\n",
       {},
       {{"/x/cpu.cfs_quota_us", "100000\n"}, {"/x/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no groups", "", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::ProcessorsOfGroups(c.self, reader(c.v2), reader(c.v1)), c.processors) << c.name;
  }
  EXPECT_EQ(sys::ProcessorsAllowed(8, 2U), 2U);
  EXPECT_EQ(sys::ProcessorsAllowed(2, 8U), 2U);
  EXPECT_EQ(sys::ProcessorsAllowed(0, std::nullopt), 1U);
}

#ifdef __linux__
// A run held to fewer processors than the machine has (taskset, a batch
// system's binding) counts only those.
TEST(Processors, TheSystemHostCountsOnlyTheProcessorsTheRunMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned counted = sys::SystemHost().Processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(counted, 1U);
}
#endif

}  // namespace
}  // namespace tavik
