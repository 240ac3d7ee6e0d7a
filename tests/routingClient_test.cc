// One fetch of accounts on several networks: the transport hub's ports and
// the routing client that sends each account to its network's client.
#include "api/routingClient.h"

#include <gtest/gtest.h>

#include <map>

#include "fakeTransport.h"
#include "fetch/timelineFetch.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

// A client of one network: each page is "https://HOST/ACCOUNT?page=N", the
// answer's body the id of its one post; `requests` pages an account.
class HostClient : public PageClient {
 public:
  HostClient(std::string host, int requests, std::unique_ptr<Transport> transport)
      : host_(std::move(host)), requests_(requests), transport_(std::move(transport)) {}

  FetchLimits limitsFor(int) const override { return FetchLimits{.requests = requests_}; }
  void prepare(const std::vector<std::string>& names) override { prepared = names; }
  std::int64_t userId(std::string_view name) const override {
    return static_cast<std::int64_t>(name.size()) + (host_ == "x" ? 1000 : 0);
  }

  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override {
    // Its own tags, which the other client's may equal.
    std::uint64_t own = next_++;
    tags_[own] = tag;
    transport_->start(own,
                      "https://" + host_ + "/" + request.account +
                          "?page=" + std::to_string(++pages_[request.account]),
                      "");
    return std::nullopt;
  }

  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override {
    std::optional<Exchange> exchange = transport_->next(timeout);
    if (!exchange) return std::nullopt;
    std::uint64_t tag = tags_.at(exchange->tag);
    if (!exchange->reply) return TaggedPage{tag, std::unexpected(exchange->reply.error())};
    TimelinePage page;
    page.tweets.push_back(Tweet{.id = std::stoll(exchange->reply->body), .text = host_});
    page.next = PageCursor{.max_id = page.tweets.back().id - 1, .token = {}};
    return TaggedPage{tag, std::move(page)};
  }

  std::vector<std::string> prepared;

 private:
  std::string host_;
  int requests_;
  std::unique_ptr<Transport> transport_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::uint64_t> tags_;
  std::map<std::string, int> pages_;
};

struct Routed {
  RoutingClient routing;
  HostClient* x = nullptr;
  HostClient* bluesky = nullptr;
};

// A routing client of an X client (one page an account) and a Bluesky one
// (two pages), over one scripted transport.
std::unique_ptr<Routed> routed(std::vector<SentRequest>* sent, bool latest_first) {
  // Each answer's id counts the requests sent, from 100.
  auto script = [](std::size_t index, const std::string&) -> Result<HttpReply> {
    return ok(std::to_string(100 + index));
  };
  auto hub =
      std::make_unique<TransportHub>(std::make_unique<FakeTransport>(script, sent, latest_first));
  TransportHub& ports = *hub;
  auto run = std::make_unique<Routed>(Routed{RoutingClient(std::move(hub))});
  auto x = std::make_unique<HostClient>("x", 1, ports.port());
  auto bluesky = std::make_unique<HostClient>("bsky", 2, ports.port());
  run->x = x.get();
  run->bluesky = bluesky.get();
  run->routing.add(Service::kX, std::move(x));
  run->routing.add(Service::kBluesky, std::move(bluesky));
  return run;
}

class RoutingClientTest : public ::testing::TestWithParam<bool> {};

TEST_P(RoutingClientTest, EachAccountIsFetchedByItsNetworksClientToItsDepth) {
  std::vector<SentRequest> sent;
  std::unique_ptr<Routed> run = routed(&sent, GetParam());
  const std::vector<std::string> names = {"jack", "alice.bsky.social", "bob", "did:plc:abc"};
  run->routing.prepare(names);
  EXPECT_EQ(run->x->prepared, (std::vector<std::string>{"jack", "bob"}));
  EXPECT_EQ(run->bluesky->prepared, (std::vector<std::string>{"alice.bsky.social", "did:plc:abc"}));
  EXPECT_EQ(run->routing.userId("jack"), 1004);
  EXPECT_EQ(run->routing.userId("alice.bsky.social"), 17);

  FakeClock clock;
  RecordingObserver recorder;
  EXPECT_FALSE(getTweets(run->routing, clock, names, FetchOptions{}, recorder));
  ASSERT_EQ(recorder.timelines.size(), 4u);
  // X's accounts one page each, Bluesky's two: each client's own limits.
  const std::vector<std::size_t> pages = {1, 2, 1, 2};
  const std::vector<std::string> hosts = {"x", "bsky", "x", "bsky"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FetchedTimeline& fetched = recorder.timelines[i];
    EXPECT_FALSE(fetched.failure) << names[i];
    ASSERT_EQ(fetched.tweets.size(), pages[i]) << names[i];
    for (const Tweet& tweet : fetched.tweets) EXPECT_EQ(tweet.text, hosts[i]) << names[i];
  }
  ASSERT_EQ(sent.size(), 6u);
  // Every answer went to the page that asked for it: the post of each page
  // is the answer to its own request.
  std::map<std::string, std::int64_t> id_of_url;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    id_of_url[sent[i].url] = 100 + static_cast<std::int64_t>(i);
  }
  EXPECT_EQ(recorder.timelines[1].tweets[1].id,
            id_of_url.at("https://bsky/alice.bsky.social?page=2"));
  EXPECT_EQ(recorder.timelines[2].tweets[0].id, id_of_url.at("https://x/bob?page=1"));
}

INSTANTIATE_TEST_SUITE_P(AnswerOrders, RoutingClientTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? "LatestFirst" : "InOrder";
                         });

TEST(RoutingClientTest, AnAccountOfANetworkWithoutAClientFailsAlone) {
  std::vector<SentRequest> sent;
  std::unique_ptr<Routed> run = routed(&sent, false);
  FakeClock clock;
  RecordingObserver recorder;
  EXPECT_FALSE(
      getTweets(run->routing, clock, {"a@mastodon.example", "jack"}, FetchOptions{}, recorder));
  ASSERT_EQ(recorder.timelines.size(), 2u);
  ASSERT_TRUE(recorder.timelines[0].failure);
  EXPECT_EQ(recorder.timelines[0].failure->message,
            "accounts on mastodon cannot be read by this program");
  EXPECT_EQ(recorder.timelines[1].tweets.size(), 1u);
  EXPECT_EQ(sent.size(), 1u);
}

TEST(TransportHubTest, EachPortGetsItsOwnExchangesUnderItsOwnTags) {
  std::vector<SentRequest> sent;
  TransportHub hub(std::make_unique<FakeTransport>(
      [](std::size_t, const std::string& url) -> Result<HttpReply> { return ok(url); }, &sent));
  std::unique_ptr<Transport> first = hub.port(), second = hub.port();
  first->start(7, "https://a/1", "");
  second->start(7, "https://b/1", "");
  first->start(8, "https://a/2", "");
  // The second port's exchange ends while the first waits: it is kept for it.
  std::optional<Exchange> a1 = first->next(std::nullopt);
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->tag, 7u);
  EXPECT_EQ(a1->reply->body, "https://a/1");
  std::optional<Exchange> a2 = first->next(std::nullopt);
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->tag, 8u);
  EXPECT_EQ(a2->reply->body, "https://a/2");
  EXPECT_EQ(hub.waiting(), 1u);
  EXPECT_FALSE(first->next(std::nullopt)) << "nothing of its own under way";
  std::optional<Exchange> b1 = second->next(std::chrono::milliseconds(0));
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->tag, 7u);
  EXPECT_EQ(b1->reply->body, "https://b/1");
  EXPECT_FALSE(hub.busy());
}

}  // namespace
}  // namespace flockscope
