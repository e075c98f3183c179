#include "records/memory/in_parallel.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace logsifter::records {

namespace {

// The processors a control group's quota gives, rounded up; none where it sets none. Version 2
// writes "QUOTA PERIOD" ("max PERIOD": none) in cpu.max; version 1 the two in files of their own.
std::optional<size_t> QuotaProcessors() {
  std::string group;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) group = line.substr(3);
  }
  const auto quotaOf = [](double quota, double period) -> std::optional<size_t> {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return std::max<size_t>(1, size_t(std::ceil(quota / period)));
  };
  for (const std::string& file :
       {"/sys/fs/cgroup" + group + "/cpu.max", std::string("/sys/fs/cgroup/cpu.max")}) {
    std::ifstream max(file);
    std::string quota;
    double period = 0;
    if (!(max >> quota >> period)) continue;
    double limit = 0;
    // "max", or anything but a number: no quota.
    if (std::from_chars(quota.data(), quota.data() + quota.size(), limit).ec != std::errc())
      return std::nullopt;
    return quotaOf(limit, period);
  }
  double quota = 0, period = 0;
  std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") >> quota;
  std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_period_us") >> period;
  return quotaOf(quota, period);
}

}  // namespace

size_t UsableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  size_t processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? size_t(CPU_COUNT(&allowed))
                          : size_t(std::thread::hardware_concurrency());
  if (const std::optional<size_t> quota = QuotaProcessors())
    processors = std::min(processors, *quota);
  return std::max<size_t>(processors, 1);
}

void InParallel(size_t parts, const std::function<void(size_t part)>& work) {
  std::mutex failed;
  std::exception_ptr failure;
  auto guarded = [&](size_t part) {
    try {
      work(part);
    } catch (...) {
      std::lock_guard lock(failed);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    // Joined when they go, also when a later one cannot be started.
    std::vector<std::jthread> others;
    for (size_t part = 1; part < parts; ++part) others.emplace_back(guarded, part);
    if (parts > 0) guarded(0);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace logsifter::records
