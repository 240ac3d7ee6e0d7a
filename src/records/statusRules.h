// The rules by which each source of v1.1-shaped statuses is read: a timeline
// answer's status, a saved status and an archive's post.
#ifndef FLOCKSCOPE_RECORDS_STATUS_RULES_H_
#define FLOCKSCOPE_RECORDS_STATUS_RULES_H_

#include "records/statusMembers.h"

namespace flockscope {

namespace status_rules {

using Takes = MemberRule::Takes;
using Otherwise = MemberRule::Otherwise;

// A status of a v1.1 timeline answer: no id_str; id a number, null as 0, none
// needed; text null as empty; with `full_text`, full_text where a string,
// any other value passed over; counts JSON integers; a status without a
// source keeps the anchor form (its client the empty name).
constexpr StatusRules answer(bool full_text) {
  return StatusRules{
      .id_str = {},
      .id = {Takes::kNumber, Otherwise::kForget, Otherwise::kFail},
      .full_text = full_text
                       ? MemberRule{Takes::kString, Otherwise::kPassOver, Otherwise::kPassOver}
                       : MemberRule{},
      .text = {Takes::kString, Otherwise::kForget, Otherwise::kFail},
      .needs_id = false,
      .counts = CountForm::kInteger,
      .kind_signs = KindSigns::kStatusMembers,
      .empty_source_is_no_client = false,
  };
}

// A saved status: id_str, or else id a number, one above 0 needed, null passed over;
// full_text where a string, else text, a null text passed over; counts JSON
// integers; without a source (or with a null or empty one), no client.
inline constexpr StatusRules kSaved{
    .id_str = {Takes::kString, Otherwise::kPassOver, Otherwise::kFail},
    .id = {Takes::kNumber, Otherwise::kPassOver, Otherwise::kFail},
    .full_text = {Takes::kString, Otherwise::kForget, Otherwise::kForget},
    .text = {Takes::kString, Otherwise::kPassOver, Otherwise::kFail},
    .needs_id = true,
    .counts = CountForm::kInteger,
    .kind_signs = KindSigns::kStatusMembers,
    .empty_source_is_no_client = true,
};

// An archive's post, whose numbers are strings: id_str a string (null too
// refused), or else id in decimal text (any other value not an id), one
// above 0 needed; full_text where a string, else text where a string; counts
// in decimal text; reposts and quotes told by the text and the links;
// without a source (or with a null or empty one), no client.
inline constexpr StatusRules kArchive{
    .id_str = {Takes::kString, Otherwise::kFail, Otherwise::kFail},
    .id = {Takes::kString, Otherwise::kForget, Otherwise::kForget},
    .full_text = {Takes::kString, Otherwise::kForget, Otherwise::kForget},
    .text = {Takes::kString, Otherwise::kForget, Otherwise::kForget},
    .needs_id = true,
    .counts = CountForm::kDecimalText,
    .kind_signs = KindSigns::kTextAndLinks,
    .empty_source_is_no_client = true,
};

}  // namespace status_rules

}  // namespace flockscope

#endif  // FLOCKSCOPE_RECORDS_STATUS_RULES_H_
