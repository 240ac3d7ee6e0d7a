// An account: whose posts a report is of. The network it is on is part of
// who it is, so that one name on two networks is two accounts.
#ifndef FLOCKSCOPE_MODEL_ACCOUNT_H_
#define FLOCKSCOPE_MODEL_ACCOUNT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace flockscope {

// The network an account posts on.
enum class Service : std::uint8_t {
  kX,         // X, formerly Twitter
  kBluesky,   // Bluesky, read from its public AppView
  kMastodon,  // a Mastodon server, read from its public API
};

// The short name of `service` ("x", "bluesky", "mastodon"), as the store
// keys accounts by it and the JSON report names the network.
constexpr std::string_view serviceName(Service service) {
  switch (service) {
    case Service::kX:
      return "x";
    case Service::kBluesky:
      return "bluesky";
    case Service::kMastodon:
      return "mastodon";
  }
  return "x";
}

struct Account {
  Service service = Service::kX;
  // Its id on the service, as that writes it (X: the user id in decimal
  // digits); empty while unknown.
  std::string id{};
  std::string name{};  // the name as typed

  bool operator==(const Account&) const = default;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_MODEL_ACCOUNT_H_
