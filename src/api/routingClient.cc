/*
 * Passes each account's work to the client whose network matches the account name, and merges the
 * pages of the clients into one stream. Requests go straight through clientOfName, while pages
 * come back by alternating two steps: every client is asked without waiting, then the hub takes
 * one more exchange from the network. The clients share the hub, so an exchange taken for one of
 * them stays queued until that client is asked again. A request no client can serve becomes a
 * failed page of its own.
 */
#include "api/routingClient.h"

#include <algorithm>

#include "model/network.h"

namespace flockscope {

// hub_ is declared before routes_, so the clients and the ports they send over are destroyed
// before the hub those ports refer to.
RoutingClient::RoutingClient(std::unique_ptr<TransportHub> hub) : hub_(std::move(hub)) {}

void RoutingClient::add(Service service, std::unique_ptr<PageClient> client) {
  routes_.push_back(Route{service, std::move(client)});
}

// Searches in the order of adding, so of two clients added for one service the first is used. The
// pointer stays owned by routes_.
PageClient* RoutingClient::clientOf(Service service) const {
  auto found = std::ranges::find(routes_, service, &Route::service);
  return found == routes_.end() ? nullptr : found->client.get();
}

PageClient* RoutingClient::clientOfName(std::string_view account) const {
  return clientOf(networkOfName(account));
}

FetchLimits RoutingClient::limitsFor(int pages) const {
  if (PageClient* x = clientOf(Service::kX)) return x->limitsFor(pages);
  return routes_.empty() ? FetchLimits{} : routes_.front().client->limitsFor(pages);
}

std::size_t RoutingClient::reportDepth(int pages) const {
  if (PageClient* x = clientOf(Service::kX)) return x->reportDepth(pages);
  return routes_.empty() ? PageClient::reportDepth(pages)
                         : routes_.front().client->reportDepth(pages);
}

FetchLimits RoutingClient::limitsOf(std::string_view account, int pages) const {
  PageClient* client = clientOfName(account);
  return client != nullptr ? client->limitsOf(account, pages) : limitsFor(pages);
}

void RoutingClient::prepare(const std::vector<std::string>& names) {
  for (const Route& route : routes_) {
    std::vector<std::string> own;
    for (const std::string& name : names) {
      if (networkOfName(name) == route.service) own.push_back(name);
    }
    // A client without names in this batch is not called at all.
    if (!own.empty()) route.client->prepare(own);
  }
}

bool RoutingClient::boundsByTime() const {
  // Without routes this is true, as all_of is for an empty range.
  return std::ranges::all_of(routes_,
                             [](const Route& route) { return route.client->boundsByTime(); });
}

std::int64_t RoutingClient::userId(std::string_view name) const {
  PageClient* client = clientOfName(name);
  return client != nullptr ? client->userId(name) : 0;
}

std::optional<Failure> RoutingClient::startPage(std::uint64_t tag, const PageRequest& request) {
  PageClient* client = clientOfName(request.account);
  if (client == nullptr) {
    // The failure is queued and not returned, so the caller meets it in nextPage under its tag,
    // like the failure of a request that was sent.
    failed_.push_back(TaggedPage{
        tag, std::unexpected(Failure{Failure::Kind::kInvalid,
                                     "accounts on " +
                                         std::string(serviceName(networkOfName(request.account))) +
                                         " cannot be read by this program"})});
    return std::nullopt;
  }
  return client->startPage(tag, request);
}

std::optional<TaggedPage> RoutingClient::endedPage() {
  for (std::size_t asked = 0; asked < routes_.size(); ++asked) {
    // With three routes and turn_ 2 the order is 2, 0, 1; if 0 gives the page, turn_ becomes 1, so
    // one busy client cannot hold back the others. Without routes the loop body, and with it the
    // division by zero, is never reached.
    std::size_t at = (turn_ + asked) % routes_.size();
    if (std::optional<TaggedPage> page =
            routes_[at].client->nextPage(std::chrono::milliseconds(0))) {
      turn_ = (at + 1) % routes_.size();
      return page;
    }
  }
  return std::nullopt;
}

std::optional<TaggedPage> RoutingClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  if (!failed_.empty()) {
    TaggedPage page = std::move(failed_.front());
    failed_.pop_front();
    return page;
  }
  Clock& clock = hub_->clock();
  std::optional<std::int64_t> deadline;
  // Fixed once, because several takes may be needed for one page and together they must fit in the
  // caller's timeout.
  if (timeout) deadline = clock.nowMilliseconds() + timeout->count();
  for (;;) {
    // Each round of asking takes at least one of the exchanges kept for
    // the clients, or gives a page.
    std::size_t kept = hub_->waiting() + 1;
    // The added 1 lets the first round run even with nothing waiting. A client may use up an
    // exchange without giving a page, as when a lookup leads to a further request; waiting then
    // falls, say from 2 to 1, and the clients are asked again. Once a round no longer lowers the
    // number, asking more is pointless and the hub has to wait.
    while (hub_->waiting() < kept) {
      kept = hub_->waiting();
      if (std::optional<TaggedPage> page = endedPage()) return page;
      if (kept == 0) break;
    }
    if (!hub_->busy()) return std::nullopt;
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      left =
          std::chrono::milliseconds(std::max<std::int64_t>(0, *deadline - clock.nowMilliseconds()));
    }
    if (!hub_->take(left)) return std::nullopt;
  }
}

}  // namespace flockscope
