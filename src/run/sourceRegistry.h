// The one registration of each source of posts: how the command line names
// it, what credentials serve it, its client (a live source) or its run of
// saved posts (a reader), and how its network links accounts and posts.
// Everything else that depends on a source asks its client or its entry.
#ifndef FLOCKSCOPE_RUN_SOURCE_REGISTRY_H_
#define FLOCKSCOPE_RUN_SOURCE_REGISTRY_H_

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/pageClient.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/settings.h"
#include "base/terminalText.h"
#include "model/account.h"
#include "model/links.h"
#include "readConfigTokensAndConnect.h"

namespace flockscope {

struct CommandLine;
class PostStore;

struct SourceRegistration {
  Source source{};
  // The addresses of the accounts and posts its reports show.
  const PostLinks& (*links)() = nullptr;
  // Its value of --api, for a live source; empty for a reader.
  std::string_view api_name{};
  // Whether a bearer token alone serves it, in place of the four OAuth 1.0a
  // credentials.
  bool takes_bearer_token = false;
  // A live source's client for `config` over `transport` (which may be null
  // for a client only asked what it would fetch), signing with `clock`;
  // sends nothing. Null for a reader.
  std::unique_ptr<PageClient> (*connect)(const Config& config, std::unique_ptr<Transport> transport,
                                         Clock& clock) = nullptr;
  // A reader's run of the posts saved at `line.path` (`in` for "-"), as
  // runSaved describes it; returns the exit status. Null for a live source.
  int (*run_saved)(const CommandLine& line, const Console& console, std::istream& in,
                   PostStore* store) = nullptr;
  // A reader's option, which gives `line.path`, the name of its value and
  // its line of the help; empty for a live source.
  std::string_view option{};
  std::string_view value_name{};
  std::string_view help{};
  // Why a reader takes no NAME, for one that takes none; empty otherwise.
  std::string_view takes_no_name_because{};
};

// A network other than X whose accounts a batch reads (model/network.h
// tells them by their names' form), with a client of its own that needs no
// credentials.
struct NetworkRegistration {
  Service service{};
  // The addresses of its accounts and posts.
  const PostLinks& (*links)() = nullptr;
  // Its client over `transport`, timing its waits by `clock`; sends nothing.
  std::unique_ptr<PageClient> (*connect)(std::unique_ptr<Transport> transport,
                                         Clock& clock) = nullptr;
};

// Every registered network other than X.
std::span<const NetworkRegistration> registeredNetworks();

// The registration of the network `service`; null for X, which the live
// sources serve, and for a network without a client.
const NetworkRegistration* networkRegistrationOf(Service service);

// The addresses of the accounts and posts of `service`: X's, or its
// registration's; none for a network without one.
const PostLinks& linksOfNetwork(Service service);

// Whether one of `names` is an account on X, and so the batch needs the
// credentials of its live source.
bool namesAnXAccount(const std::vector<std::string>& names);

// The client of a batch of `names`, prepared for them: for accounts on X
// alone, that of the live `source` as connectForAccounts builds it; else a
// RoutingClient over `transport` holding a client for each network present
// (for X, the live source's for `config`; for another, its registration's),
// each account's requests sent to its network's client. Sends only what
// PageClient::prepare sends.
std::unique_ptr<PageClient> connectForNames(Source source, const Config& config,
                                            std::unique_ptr<Transport> transport, Clock& clock,
                                            const std::vector<std::string>& names);

// Every registered source, in the order --api lists the live ones.
std::span<const SourceRegistration> registeredSources();

// The registration of `source`.
const SourceRegistration& registrationOf(Source source);

// Whether `source` is asked for pages of timelines (it has a client), rather
// than read from saved posts.
bool isLive(Source source);

// The live source whose --api value is `name`, if one is.
std::optional<Source> sourceOfApiName(std::string_view name);

// The --api values of the live sources, in their order.
std::vector<std::string> apiNames();

// The readers' options, in their order, as the help and the usage errors
// list them: "--archive or --input".
std::string readerOptionsText();

// The --api values as the help lists them: "v1.1 or v2".
std::string apiNamesText();

// How many of an account's newest posts a report of the live `source`
// covers for `pages` pages: its client's PageClient::reportDepth.
std::size_t reportDepthOf(Source source, int pages);

// The client of the live `source` for `config` over `transport`, as its
// registration builds it (Source::kXv2 authorizes with the bearer token when
// the file gave one, else with the four credentials). Sends nothing.
std::unique_ptr<PageClient> connectSource(Source source, const Config& config,
                                          std::unique_ptr<Transport> transport, Clock& clock);

// As connectSource(), then the client prepared for a run of `accounts`
// (PageClient::prepare: for Source::kXv2 their user ids looked up together).
std::unique_ptr<PageClient> connectForAccounts(Source source, const Config& config,
                                               std::unique_ptr<Transport> transport, Clock& clock,
                                               const std::vector<std::string>& accounts);

// readConfigTokensAndConnect's lines around the client of the live `source`.
std::unique_ptr<PageClient> readConfigAndConnectSource(std::ostream& out,
                                                       std::unique_ptr<Transport> transport,
                                                       const std::filesystem::path& path,
                                                       Source source, Clock& clock);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_SOURCE_REGISTRY_H_
