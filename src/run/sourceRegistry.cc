#include "run/sourceRegistry.h"

#include <algorithm>
#include <array>

#include "api/blueskyClient.h"
#include "api/blueskyLinks.h"
#include "api/mastodonClient.h"
#include "api/mastodonLinks.h"
#include "api/routingClient.h"
#include "api/transportHub.h"
#include "api/twitterClient.h"
#include "api/twitterClientV2.h"
#include "api/xLinks.h"
#include "model/network.h"
#include "run/batch.h"

namespace flockscope {
namespace {

std::unique_ptr<PageClient> connectXv1_1(const Config& config, std::unique_ptr<Transport> transport,
                                         Clock& clock) {
  return std::make_unique<TwitterClient>(connect(config, std::move(transport), clock));
}

// With the bearer token when the file gave one, else with the four
// credentials.
std::unique_ptr<PageClient> connectXv2(const Config& config, std::unique_ptr<Transport> transport,
                                       Clock& clock) {
  ClientCredentials credentials = BearerToken{config.Bearer_token};
  if (config.Bearer_token.empty()) credentials = oauthCredentialsOf(config);
  return std::make_unique<TwitterClientV2>(std::move(credentials), std::move(transport), clock);
}

std::unique_ptr<PageClient> connectBluesky(std::unique_ptr<Transport> transport, Clock& clock) {
  return std::make_unique<BlueskyClient>(std::move(transport), clock);
}

std::unique_ptr<PageClient> connectMastodon(std::unique_ptr<Transport> transport, Clock& clock) {
  return std::make_unique<MastodonClient>(std::move(transport), clock);
}

// "a", "a or b", "a, b or c".
std::string alternativesText(const std::vector<std::string>& alternatives) {
  std::string text;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i != 0) text += i + 1 == alternatives.size() ? " or " : ", ";
    text += alternatives[i];
  }
  return text;
}

constexpr std::array kSources{
    SourceRegistration{.source = Source::kXv1_1,
                       .links = &xLinks,
                       .api_name = "v1.1",
                       .takes_bearer_token = false,
                       .connect = &connectXv1_1},
    SourceRegistration{.source = Source::kXv2,
                       .links = &xLinks,
                       .api_name = "v2",
                       .takes_bearer_token = true,
                       .connect = &connectXv2},
    SourceRegistration{
        .source = Source::kArchive,
        .links = &xLinks,
        .run_saved = &runArchive,
        .option = "--archive",
        .value_name = "PATH",
        .help = "Analyse the downloaded archive of an account (its .zip, or the folder it "
                "unpacks to) instead of the service; no credentials, no NAME",
        .takes_no_name_because = "the archive holds one account"},
    SourceRegistration{
        .source = Source::kSaved,
        .links = &xLinks,
        .run_saved = &runSavedStatuses,
        .option = "--input",
        .value_name = "FILE",
        .help = "Analyse the statuses saved in FILE, one JSON object a line (- for standard "
                "input), instead of the service; with NAMEs only those accounts"},
};

// The networks other than X, each with its client: adding a network is one
// entry here, and its client.
constexpr std::array kNetworks{
    NetworkRegistration{
        .service = Service::kBluesky, .links = &blueskyLinks, .connect = &connectBluesky},
    NetworkRegistration{
        .service = Service::kMastodon, .links = &mastodonLinks, .connect = &connectMastodon},
};

}  // namespace

std::span<const NetworkRegistration> registeredNetworks() { return kNetworks; }

const NetworkRegistration* networkRegistrationOf(Service service) {
  auto found = std::ranges::find(kNetworks, service, &NetworkRegistration::service);
  return found != kNetworks.end() ? &*found : nullptr;
}

const PostLinks& linksOfNetwork(Service service) {
  static constexpr PostLinks kNone{};
  if (service == Service::kX) return xLinks();
  const NetworkRegistration* network = networkRegistrationOf(service);
  return network != nullptr && network->links != nullptr ? network->links() : kNone;
}

bool namesAnXAccount(const std::vector<std::string>& names) {
  return std::ranges::any_of(
      names, [](const std::string& name) { return networkOfName(name) == Service::kX; });
}

std::unique_ptr<PageClient> connectForNames(Source source, const Config& config,
                                            std::unique_ptr<Transport> transport, Clock& clock,
                                            const std::vector<std::string>& names) {
  if (std::ranges::all_of(
          names, [](const std::string& name) { return networkOfName(name) == Service::kX; })) {
    return connectForAccounts(source, config, std::move(transport), clock, names);
  }
  auto routing =
      std::make_unique<RoutingClient>(std::make_unique<TransportHub>(std::move(transport), clock));
  if (namesAnXAccount(names)) {
    routing->add(Service::kX, connectSource(source, config, routing->hub().port(), clock));
  }
  for (const NetworkRegistration& network : kNetworks) {
    if (std::ranges::any_of(names, [&](const std::string& name) {
          return networkOfName(name) == network.service;
        })) {
      routing->add(network.service, network.connect(routing->hub().port(), clock));
    }
  }
  routing->prepare(names);
  return routing;
}

std::span<const SourceRegistration> registeredSources() { return kSources; }

const SourceRegistration& registrationOf(Source source) {
  auto found = std::ranges::find(kSources, source, &SourceRegistration::source);
  // Every enumerator is registered (the registry test checks each).
  return found != kSources.end() ? *found : kSources.front();
}

bool isLive(Source source) { return registrationOf(source).connect != nullptr; }

std::optional<Source> sourceOfApiName(std::string_view name) {
  for (const SourceRegistration& registration : kSources) {
    if (registration.connect != nullptr && registration.api_name == name) {
      return registration.source;
    }
  }
  return std::nullopt;
}

std::vector<std::string> apiNames() {
  std::vector<std::string> names;
  for (const SourceRegistration& registration : kSources) {
    if (registration.connect != nullptr) names.emplace_back(registration.api_name);
  }
  return names;
}

std::string readerOptionsText() {
  std::vector<std::string> options;
  for (const SourceRegistration& registration : kSources) {
    if (!registration.option.empty()) options.emplace_back(registration.option);
  }
  return alternativesText(options);
}

std::string apiNamesText() { return alternativesText(apiNames()); }

std::size_t reportDepthOf(Source source, int pages) {
  // A client without a transport: it is asked, never sends.
  return registrationOf(source).connect(Config{}, nullptr, systemClock())->reportDepth(pages);
}

std::unique_ptr<PageClient> connectSource(Source source, const Config& config,
                                          std::unique_ptr<Transport> transport, Clock& clock) {
  return registrationOf(source).connect(config, std::move(transport), clock);
}

std::unique_ptr<PageClient> connectForAccounts(Source source, const Config& config,
                                               std::unique_ptr<Transport> transport, Clock& clock,
                                               const std::vector<std::string>& accounts) {
  std::unique_ptr<PageClient> client = connectSource(source, config, std::move(transport), clock);
  client->prepare(accounts);
  return client;
}

std::unique_ptr<PageClient> readConfigAndConnectSource(std::ostream& out,
                                                       std::unique_ptr<Transport> transport,
                                                       const std::filesystem::path& path,
                                                       Source source, Clock& clock) {
  return readConfigTokensAndBuild(out, path, [&](const Config& config) {
    return connectSource(source, config, std::move(transport), clock);
  });
}

}  // namespace flockscope
