// Which network a NAME of a batch is an account on, by its form alone:
// "user@server" (or "@user@server") is a Mastodon account, a name with a
// dot or beginning "did:" a Bluesky one, any other an X account.
#ifndef FLOCKSCOPE_MODEL_NETWORK_H_
#define FLOCKSCOPE_MODEL_NETWORK_H_

#include <string_view>

#include "model/account.h"

namespace flockscope {

// The network of the account `name_as_typed`: white space around it and
// one leading "@" set aside, a name "user@server" (an "@" with something on
// either side) is Mastodon's, one that holds a dot or begins "did:"
// Bluesky's, any other X's ("@@jack" stays X's "@jack", as before).
Service networkOfName(std::string_view name_as_typed);

}  // namespace flockscope

#endif  // FLOCKSCOPE_MODEL_NETWORK_H_
