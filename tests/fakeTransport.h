// A transport that answers from a script and records what was sent.
#ifndef FLOCKSCOPE_TESTS_FAKE_TRANSPORT_H_
#define FLOCKSCOPE_TESTS_FAKE_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/transport.h"

namespace flockscope {

struct SentRequest {
  std::string url;
  std::string authorization;
};

class FakeTransport : public Transport {
 public:
  using Script = std::function<Result<HttpReply>(std::size_t index, const std::string& url)>;

  // `sent` outlives the transport, which the client owns.
  FakeTransport(Script script, std::vector<SentRequest>* sent)
      : script_(std::move(script)), sent_(sent) {}

  Result<HttpReply> get(const std::string& url, const std::string& authorization) override {
    sent_->push_back({url, authorization});
    return script_(sent_->size() - 1, url);
  }

 private:
  Script script_;
  std::vector<SentRequest>* sent_;
};

inline Result<HttpReply> ok(std::string body) { return HttpReply{200, std::move(body), {}}; }

inline Result<HttpReply> noAnswer(std::string reason) {
  return Failure{Failure::Kind::kTransport, std::move(reason)};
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
