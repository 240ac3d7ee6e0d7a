// A transport that answers from a script and records what was sent, and a
// clock that only moves when the program waits.
#ifndef FLOCKSCOPE_TESTS_FAKE_TRANSPORT_H_
#define FLOCKSCOPE_TESTS_FAKE_TRANSPORT_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/transport.h"
#include "base/clock.h"

namespace flockscope {

struct SentRequest {
  std::string url;
  std::string authorization;
};

class FakeTransport : public Transport {
 public:
  using Script = std::function<Result<HttpReply>(std::size_t index, const std::string& url)>;

  // `sent` outlives the transport, which the client owns. The exchanges
  // started end one at a time, in the order started, or with `latest_first`
  // the latest started first, as concurrent ones may.
  FakeTransport(Script script, std::vector<SentRequest>* sent, bool latest_first = false)
      : script_(std::move(script)), sent_(sent), latest_first_(latest_first) {}

  void start(std::uint64_t tag, std::string url, std::string authorization) override {
    started_.push_back({tag, std::move(url), std::move(authorization)});
    most_at_once_ = std::max(most_at_once_, started_.size());
  }

  std::optional<Exchange> next(std::optional<std::chrono::milliseconds>) override {
    if (started_.empty()) return std::nullopt;
    Started exchange = latest_first_ ? std::move(started_.back()) : std::move(started_.front());
    latest_first_ ? started_.pop_back() : started_.pop_front();
    sent_->push_back({exchange.url, exchange.authorization});
    return Exchange{exchange.tag, script_(sent_->size() - 1, exchange.url)};
  }

  // The most exchanges that were under way at once.
  std::size_t mostAtOnce() const { return most_at_once_; }

 private:
  struct Started {
    std::uint64_t tag;
    std::string url, authorization;
  };
  Script script_;
  std::vector<SentRequest>* sent_;
  bool latest_first_;
  std::deque<Started> started_;
  std::size_t most_at_once_ = 0;
};

// Starts at `start_ms`; sleeping moves it to the time slept until, and
// records that time.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}
  std::int64_t nowMilliseconds() override { return now_; }
  void sleepUntil(std::int64_t unix_milliseconds) override {
    sleeps.push_back(unix_milliseconds);
    now_ = std::max(now_, unix_milliseconds);
  }
  std::vector<std::int64_t> sleeps;

 private:
  std::int64_t now_;
};

inline Result<HttpReply> ok(std::string body) { return HttpReply{200, std::move(body), {}}; }

inline Result<HttpReply> answer(long status, std::string body) {
  return HttpReply{status, std::move(body), {}};
}

inline Result<HttpReply> noAnswer(std::string reason) {
  return std::unexpected(Failure{Failure::Kind::kTransport, std::move(reason)});
}

// A 429 answer whose limit resets at `reset` (seconds since the Unix epoch).
inline Result<HttpReply> rateLimited(std::int64_t reset) {
  return HttpReply{429,
                   R"({"errors":[{"code":88,"message":"Rate limit exceeded"}]})",
                   {{"x-rate-limit-reset", std::to_string(reset)}}};
}

// A JSON page of statuses with the given ids; each status has a text, a
// created_at and a source.
inline std::string pageWithIds(const std::vector<std::int64_t>& ids) {
  std::string body = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) body += ',';
    body += R"({"created_at":"Mon Dec 21 22:10:32 +0000 2020","id":)" + std::to_string(ids[i]) +
            R"(,"source":"<a href=\"x\">web</a>","text":"hello"})";
  }
  return body + "]";
}

// `count` descending ids ending at `last`.
inline std::vector<std::int64_t> idsDownTo(std::int64_t last, std::int64_t count) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = count - 1; i >= 0; --i) ids.push_back(last + i);
  return ids;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_FAKE_TRANSPORT_H_
