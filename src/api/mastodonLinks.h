// Mastodon accounts by name, "user@server", and the addresses of their
// pages and posts on their server.
#ifndef FLOCKSCOPE_API_MASTODON_LINKS_H_
#define FLOCKSCOPE_API_MASTODON_LINKS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "model/links.h"

namespace flockscope {

// A Mastodon account: its user name on its server.
struct MastodonName {
  std::string user;    // as typed
  std::string server;  // the server's host name in its ASCII form, lower case

  bool operator==(const MastodonName&) const = default;
};

// The ASCII form (UTS #46) of the host name `server` when a public server
// can have it, as its definition says: no port, user, path, query,
// fragment, IP address or final dot. Nothing otherwise.
std::optional<std::string> mastodonHost(std::string_view server);

// Whether `user` can be a Mastodon user name: 1 to 64 ASCII letters,
// digits and underscores, with dots and hyphens only between them.
bool isMastodonUser(std::string_view user);

// The account of "user@server" or "@user@server" (isMastodonUser, then
// mastodonHost); else a kInvalid failure "NAME is not a Mastodon account: ...".
Result<MastodonName> parseMastodonName(std::string_view name);

// "https://SERVER/@USER" and "https://SERVER/@USER/ID", for a name that
// parseMastodonName takes; empty for any other.
const PostLinks& mastodonLinks();

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_MASTODON_LINKS_H_
