// A fetch observer that keeps what the driver hands on and tells, for the
// tests of the driver and of the sources over it.
#ifndef FLOCKSCOPE_TESTS_RECORDING_OBSERVER_H_
#define FLOCKSCOPE_TESTS_RECORDING_OBSERVER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fetch/timelineFetch.h"

namespace flockscope {

class RecordingObserver : public FetchObserver {
 public:
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    EXPECT_EQ(index, timelines.size()) << "accounts are handed on in order";
    timelines.push_back(std::move(fetched));
    return std::nullopt;
  }
  void waiting(std::size_t index, std::int64_t until) override { waits.emplace_back(index, until); }

  std::vector<FetchedTimeline> timelines;
  std::vector<std::pair<std::size_t, std::int64_t>> waits;  // account, retry time
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_RECORDING_OBSERVER_H_
