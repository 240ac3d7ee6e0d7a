// What the clients share about one exchange: a GET signed with OAuth 1.0a
// and ready to send, the nonce source, the failure of a rate-limited answer,
// the time of day it names, and the wait for the next page.
#ifndef FLOCKSCOPE_API_EXCHANGE_H_
#define FLOCKSCOPE_API_EXCHANGE_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "api/oauth.h"
#include "api/pageClient.h"
#include "api/query.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/failure.h"

namespace flockscope {

// One request, ready to send.
struct SignedRequest {
  std::string url;
  std::string authorization;  // the "Authorization" header value
};

// Where a client takes the nonce of each signed request from.
using NonceSource = std::function<Result<std::string>()>;

// The time of day of `unix_seconds` in UTC, "HH:MM:SS".
std::string utcTimeOfDay(std::int64_t unix_seconds);

// The GET of `base_uri` with `parameters` signed with OAuth 1.0a: the URL
// with the parameters form-escaped in the order given, and the header value.
// Fails only as signRequest does.
Result<SignedRequest> signGet(std::string base_uri, const Parameters& parameters,
                              const OAuthCredentials& credentials, std::string_view nonce,
                              std::int64_t timestamp);

// `failure`, the reason of the 429 answer `reply`, as a kRateLimited
// failure; when the x-rate-limit-reset header holds a time, " (limit resets
// at HH:MM:SS UTC)" is added to its message and that time to the failure.
Failure rateLimitFailure(Failure failure, const HttpReply& reply);

// The request started under `tag`, taken out of `started` (requests by
// tag); none for an answer to a request that was never sent.
template <class Request>
std::optional<Request> takeStarted(std::unordered_map<std::uint64_t, Request>& started,
                                   std::uint64_t tag) {
  auto found = started.find(tag);
  if (found == started.end()) return std::nullopt;
  Request request = std::move(found->second);
  started.erase(found);
  return request;
}

// The tags of the requests a client sends of its own (the lookups before a
// run's timelines), counted down from here so that they never meet the
// fetch driver's, which count up from 0.
inline constexpr std::uint64_t kFirstLookupTag = ~std::uint64_t{0};

// Whether `failure` is one that waiting, or asking again, may clear: such a
// lookup's failure is not kept for its account.
inline bool mayPass(const Failure& failure) {
  return failure.kind == Failure::Kind::kRateLimited ||
         failure.kind == Failure::Kind::kNotProcessed;
}

// The failure of an answer to a request that was never sent.
inline Failure unsentRequestFailure() {
  return Failure{Failure::Kind::kTransport, "answer to a request that was never sent"};
}

// PageClient::nextPage of a client whose exchanges may lead to others (a
// lookup, then the first page): the first of `ready` if it holds one; else
// each exchange of `transport` that ends within `timeout` (timed on `clock`)
// goes to `take` with its request, taken out of `started`, until `take`
// gives a page (none when the exchange only started another request). An
// answer to a request never sent is a failed page.
template <class Request, class Take>
std::optional<TaggedPage> awaitPage(std::deque<TaggedPage>& ready, Transport& transport,
                                    Clock& clock,
                                    std::unordered_map<std::uint64_t, Request>& started,
                                    std::optional<std::chrono::milliseconds> timeout, Take&& take) {
  if (!ready.empty()) {
    TaggedPage page = std::move(ready.front());
    ready.pop_front();
    return page;
  }
  std::optional<std::int64_t> deadline;
  if (timeout) deadline = clock.nowMilliseconds() + timeout->count();
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      left =
          std::chrono::milliseconds(std::max<std::int64_t>(0, *deadline - clock.nowMilliseconds()));
    }
    std::optional<Exchange> exchange = transport.next(left);
    if (!exchange) return std::nullopt;
    std::optional<Request> request = takeStarted(started, exchange->tag);
    if (!request) return TaggedPage{exchange->tag, std::unexpected(unsentRequestFailure())};
    if (std::optional<TaggedPage> page = take(std::move(*exchange), *request)) return page;
  }
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_EXCHANGE_H_
