#include "api/mastodonClient.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "api/decodeMastodon.h"
#include "api/exchange.h"
#include "api/query.h"
#include "base/ascii.h"

namespace flockscope {
namespace {

// The longest next-page address followed.
constexpr std::size_t kMaxLinkBytes = 4096;

// The key of the account `name` among the ids looked up.
std::string keyOf(const MastodonName& name) { return lowerAscii(name.user) + "@" + name.server; }

std::string lookupAddress(const MastodonName& name) {
  return "https://" + name.server + "/api/v1/accounts/lookup?" +
         buildQueryString({{"acct", name.user}});
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the parameters of one link (`; rel="next"; ...`) give it the
// relation "next", among the space-separated relations of its rel.
bool relatesNext(std::string_view parameters) {
  while (!parameters.empty()) {
    std::size_t semicolon = std::min(parameters.find(';'), parameters.size());
    std::string_view parameter = trimmed(parameters.substr(0, semicolon));
    parameters.remove_prefix(std::min(semicolon + 1, parameters.size()));
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !equalsIgnoringAsciiCase(trimmed(parameter.substr(0, equals)), "rel")) {
      continue;
    }
    std::string_view value = trimmed(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    while (!value.empty()) {
      std::size_t space = std::min(value.find(' '), value.size());
      if (equalsIgnoringAsciiCase(value.substr(0, space), "next")) return true;
      value.remove_prefix(std::min(space + 1, value.size()));
    }
  }
  return false;
}

// Whether `address` is one to follow, as nextPageLink says.
bool isFollowable(std::string_view address, std::string_view host, std::string_view path) {
  constexpr std::string_view kScheme = "https://";
  if (address.size() > kMaxLinkBytes || !address.starts_with(kScheme)) return false;
  if (!std::ranges::all_of(address, [](char c) {
        return c > ' ' && c < '\x7f' && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
               c != '`' && c != '{' && c != '|' && c != '}' && c != '#';
      })) {
    return false;
  }
  std::string_view rest = address.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !equalsIgnoringAsciiCase(rest.substr(0, slash), host)) {
    return false;
  }
  rest.remove_prefix(slash);
  std::size_t query = std::min(rest.find('?'), rest.size());
  return rest.substr(0, query) == path;
}

// The lowest id of `tweets`, which are not empty.
std::int64_t lowestId(const std::vector<Tweet>& tweets) {
  return std::ranges::min(tweets, {}, &Tweet::id).id;
}

}  // namespace

std::string statusesPath(std::string_view id) {
  return "/api/v1/accounts/" + percentEncode(id) + "/statuses";
}

// The address of the page after this one that the Link header value `link`
// names with rel="next", when it is one to follow: an https address of
// `host` itself (no port or user part) with the path `path`, a query of
// printable ASCII and no fragment. Nothing otherwise.
std::optional<std::string> nextPageLink(std::string_view link, std::string_view host,
                                        std::string_view path) {
  while (!link.empty()) {
    std::size_t open = link.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = link.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view address = link.substr(open + 1, close - open - 1);
    link.remove_prefix(close + 1);
    // The link's parameters run to the next comma outside a quoted value.
    std::size_t end = 0;
    for (bool quoted = false; end < link.size() && (quoted || link[end] != ','); ++end) {
      if (link[end] == '"') quoted = !quoted;
    }
    std::string_view parameters = link.substr(0, end);
    link.remove_prefix(std::min(end + 1, link.size()));
    if (!relatesNext(parameters)) continue;
    if (!isFollowable(address, host, path)) return std::nullopt;
    return std::string(address);
  }
  return std::nullopt;
}

MastodonClient::MastodonClient(std::unique_ptr<Transport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(clock) {}

FetchLimits MastodonClient::limitsFor(int pages) const {
  if (pages <= 0) return FetchLimits{.requests = 0, .tweets = 0};
  std::size_t posts = reportDepth(pages);
  int full_pages = static_cast<int>(posts / kStatusesPerRequest);
  return FetchLimits{.requests = full_pages + (full_pages + 1) / 2, .tweets = posts};
}

// Looks up the ids of the accounts `names` names (GET
// https://SERVER/api/v1/accounts/lookup?acct=USER), kLookupsAtOnce side by
// side, the next started as one ends, waiting for all of them; a name asked
// for before, or that is no Mastodon account, is not asked for. A lookup
// that fails gives that failure to the account's first page.
void MastodonClient::prepare(const std::vector<std::string>& names) {
  std::vector<MastodonName> wanted;
  for (const std::string& typed : names) {
    Result<MastodonName> name = parseMastodonName(typed);
    if (!name || ids_.contains(keyOf(*name)) ||
        std::ranges::any_of(
            wanted, [&](const MastodonName& other) { return keyOf(other) == keyOf(*name); })) {
      continue;
    }
    wanted.push_back(std::move(*name));
  }
  std::unordered_map<std::uint64_t, const MastodonName*> under_way;
  std::size_t next = 0;
  auto startNext = [&] {
    const std::uint64_t tag = kFirstLookupTag - next;
    transport_->start(tag, lookupAddress(wanted[next]), "");
    under_way.emplace(tag, &wanted[next++]);
  };
  while (next < wanted.size() && under_way.size() < kLookupsAtOnce) startNext();
  while (!under_way.empty()) {
    std::optional<Exchange> exchange = transport_->next(std::nullopt);
    if (!exchange) break;  // the names left are looked up at their first page
    auto sent = under_way.find(exchange->tag);
    if (sent == under_way.end()) continue;
    const MastodonName& name = *sent->second;
    Result<std::string> id = exchange->reply
                                 ? decodeMastodonLookup(parser_, *exchange->reply, name)
                                 : Result<std::string>(std::unexpected(exchange->reply.error()));
    ids_.insert_or_assign(keyOf(name), std::move(id));
    under_way.erase(sent);
    if (next < wanted.size()) startNext();
  }
}

// The statuses of `request.account`: GET
// https://SERVER/api/v1/accounts/ID/statuses?limit=40, with max_id one
// above the cursor's (statuses below it) and since_id where the request
// has them; a cursor's token, the next page's address from the server's
// Link header, is asked for as it is (with since_id added). An account not
// looked up yet is looked up first; a name that is no Mastodon account is
// refused at once (parseMastodonName's failure). A lookup that failed is
// the page's failure, forgotten when it may pass (a rate limit, a request
// not processed).
std::optional<Failure> MastodonClient::startPage(std::uint64_t tag, const PageRequest& request) {
  Result<MastodonName> name = parseMastodonName(request.account);
  if (!name) return name.error();
  auto known = ids_.find(keyOf(*name));
  if (known == ids_.end()) {
    startLookup(tag, request, *name);
    return std::nullopt;
  }
  if (!known->second) {
    Failure failure = known->second.error();
    if (mayPass(failure)) ids_.erase(known);
    ready_.push_back(TaggedPage{tag, std::unexpected(std::move(failure))});
    return std::nullopt;
  }
  startTimeline(tag, request, *name, *known->second);
  return std::nullopt;
}

void MastodonClient::startLookup(std::uint64_t tag, const PageRequest& request,
                                 const MastodonName& name) {
  started_[tag] = Started{.lookup = true, .request = request, .name = name};
  transport_->start(tag, lookupAddress(name), "");
}

void MastodonClient::startTimeline(std::uint64_t tag, const PageRequest& request,
                                   const MastodonName& name, const std::string& id) {
  std::string path = statusesPath(id);
  std::optional<std::string> link;
  if (!request.cursor.token.empty()) {
    // The address came from a Link header: it is checked again here.
    link = nextPageLink("<" + request.cursor.token + ">; rel=\"next\"", name.server, path);
  }
  std::string url;
  Parameters parameters;
  if (link) {
    url = std::move(*link);
    if (request.since_id != 0 && url.find("?since_id=") == std::string::npos &&
        url.find("&since_id=") == std::string::npos) {
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += buildQueryString({{"since_id", std::to_string(request.since_id)}});
    }
  } else {
    url = "https://" + name.server + path;
    parameters.emplace_back("limit", std::to_string(kStatusesPerRequest));
    // The server's upper bound excludes its id.
    if (request.cursor.max_id > 0 &&
        request.cursor.max_id < std::numeric_limits<std::int64_t>::max()) {
      parameters.emplace_back("max_id", std::to_string(request.cursor.max_id + 1));
    }
    if (request.since_id != 0) {
      parameters.emplace_back("since_id", std::to_string(request.since_id));
    }
    url += '?' + buildQueryString(parameters);
  }
  started_[tag] = Started{.lookup = false, .request = request, .name = name};
  transport_->start(tag, std::move(url), "");
}

Result<TimelinePage> MastodonClient::readPage(Result<HttpReply> reply, const MastodonName& name,
                                              const std::string& id) {
  if (!reply) return std::unexpected(reply.error());
  Result<std::vector<Tweet>> statuses;
  try {
    statuses = decodeMastodonStatuses(parser_, *reply, name);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
  if (!statuses) return std::unexpected(statuses.error());
  TimelinePage page{std::move(*statuses), std::nullopt};
  if (page.tweets.empty()) {
    page.says_nothing_follows = true;
    return page;
  }
  std::int64_t lowest = lowestId(page.tweets);
  if (lowest <= 1) {
    page.says_nothing_follows = true;  // no status lies below the first id
    return page;
  }
  std::optional<std::string_view> link = reply->header("link");
  page.next = PageCursor{
      .max_id = lowest - 1,
      .token = nextPageLink(link.value_or(""), name.server, statusesPath(id)).value_or("")};
  return page;
}

std::optional<TaggedPage> MastodonClient::endLookup(std::uint64_t tag, Started& started,
                                                    Result<HttpReply> reply) {
  Result<std::string> id;
  try {
    id = reply ? decodeMastodonLookup(parser_, *reply, started.name)
               : Result<std::string>(std::unexpected(reply.error()));
  } catch (const std::bad_alloc&) {
    id = std::unexpected(outOfMemory());
  }
  if (!id) {
    if (!mayPass(id.error())) ids_.emplace(keyOf(started.name), id);
    return TaggedPage{tag, std::unexpected(id.error())};
  }
  ids_.insert_or_assign(keyOf(started.name), *id);
  startTimeline(tag, started.request, started.name, *id);
  return std::nullopt;
}

std::optional<TaggedPage> MastodonClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  return awaitPage(
      ready_, *transport_, clock_, started_, timeout,
      [&](Exchange&& exchange, Started& started) -> std::optional<TaggedPage> {
        if (started.lookup) return endLookup(exchange.tag, started, std::move(exchange.reply));
        auto known = ids_.find(keyOf(started.name));
        std::string id = known != ids_.end() && known->second ? *known->second : std::string();
        return TaggedPage{exchange.tag, readPage(std::move(exchange.reply), started.name, id)};
      });
}

}  // namespace flockscope
