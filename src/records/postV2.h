// The reader of a version 2 post, one element of the `data` of a user
// timeline page, into a Tweet.
#ifndef FLOCKSCOPE_RECORDS_POST_V2_H_
#define FLOCKSCOPE_RECORDS_POST_V2_H_

#include <simdjson.h>

#include <cstddef>
#include <optional>

#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

// Reads `post`, number `index` of its page (from 0), into `tweet`, a fresh
// record; null gives an empty record with SourceForm::kAbsent. The post's
// `id` is a string of decimal digits within int64, `text` and `source`
// strings, `created_at` a time "YYYY-MM-DDTHH:MM:SS[.fraction]Z" read into
// the post's time (created_at stays empty); null reads as absent. With
// `full_text`, note_tweet.text replaces the text where it is a string. The
// record's other members never refuse it (referenced_tweets, entities by
// kPostEntitiesV2, public_metrics, lang). A kDecode failure "post N: ..."
// when it is not an object, or one of those four members does not fit.
std::optional<Failure> readPostV2(simdjson::dom::element post, std::size_t index, bool full_text,
                                  Tweet& tweet);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RECORDS_POST_V2_H_
