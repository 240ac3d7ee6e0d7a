// RoutingClient: the one PageClient of a batch whose accounts are on more
// than one network. It holds a client per network present, each sending
// over its own port of one TransportHub, and hands each account's requests
// to the client of its network (networkOfName).
#ifndef FLOCKSCOPE_API_ROUTING_CLIENT_H_
#define FLOCKSCOPE_API_ROUTING_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/pageClient.h"
#include "api/transportHub.h"
#include "model/account.h"

namespace flockscope {

class RoutingClient : public PageClient {
 public:
  // Routes over `hub`, which it owns; the clients added send over its ports.
  explicit RoutingClient(std::unique_ptr<TransportHub> hub);

  // The hub whose ports the clients send over.
  TransportHub& hub() { return *hub_; }

  // Makes `client` the client of the accounts of `service`.
  void add(Service service, std::unique_ptr<PageClient> client);

  // Those of the X client where one is, else of the first client added.
  FetchLimits limitsFor(int pages) const override;
  std::size_t reportDepth(int pages) const override;
  // Those of the client of `account`'s network.
  FetchLimits limitsOf(std::string_view account, int pages) const override;
  // Each client prepared for the names of its network, in their order.
  void prepare(const std::vector<std::string>& names) override;
  // Whether every client bounds its pages by time.
  bool boundsByTime() const override;
  std::int64_t userId(std::string_view name) const override;
  // Started by the client of the account's network; an account of a network
  // without a client fails at once.
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;
  // The next page of any client, each asked in turn for what has ended
  // before the hub waits for the next exchange to end.
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Route {
    Service service;
    std::unique_ptr<PageClient> client;
  };

  // The client of the accounts of `service`; null without one.
  PageClient* clientOf(Service service) const;
  // The client of `account`'s network; null without one.
  PageClient* clientOfName(std::string_view account) const;
  // A page that has ended at one of the clients, asked in turn from the one
  // after the last that gave one; nothing when none has.
  std::optional<TaggedPage> endedPage();

  std::unique_ptr<TransportHub> hub_;
  std::vector<Route> routes_;
  std::size_t turn_ = 0;           // the client asked first next time
  std::deque<TaggedPage> failed_;  // pages of accounts without a client
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_ROUTING_CLIENT_H_
