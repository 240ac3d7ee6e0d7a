// A post as a row of the store's posts table and back, member by member as
// forEachMember lists them: each member is bound to the parameter, and read
// from the column, of its name.
#ifndef FLOCKSCOPE_STORE_POST_ROW_H_
#define FLOCKSCOPE_STORE_POST_ROW_H_

#include <memory>
#include <vector>

#include "model/tweet.h"

struct sqlite3_stmt;
namespace simdjson::dom {
class parser;
}

namespace flockscope {

// Binds posts to a statement's parameters named after their members
// (":id", ...), an empty text or list and an absent count or time as NULL
// (unknown); a member without a parameter (user_id) is not bound.
class PostBinder {
 public:
  // Finds the parameters of `statement`, which must outlive the binder.
  explicit PostBinder(sqlite3_stmt* statement);
  // Binds the members of `post`, its text to ":full_text" where `full_text`
  // (it was read with full texts asked for), else to ":text". Texts are
  // bound without copying: `post` must outlive the step.
  void bind(const Tweet& post, bool full_text) const;

 private:
  sqlite3_stmt* statement_;
  std::vector<int> parameters_;  // of each member in forEachMember's order; 0: none
  int full_text_ = 0;
};

// Reads posts from the rows of a statement whose columns are named after
// their members; a member without a column stays empty.
class PostReader {
 public:
  // Finds the columns of `statement`, which must outlive the reader.
  explicit PostReader(sqlite3_stmt* statement);
  ~PostReader();
  PostReader(PostReader&&) noexcept;
  PostReader& operator=(PostReader&&) noexcept;

  // The post of the statement's current row. A kind that is NULL or no
  // kind's value is told from the text (isRepostText), and a repost's
  // account passed on from it where the row has none (repostedName).
  Tweet read() const;

 private:
  sqlite3_stmt* statement_;
  std::vector<int> columns_;  // of each member in forEachMember's order; -1: none
  std::unique_ptr<simdjson::dom::parser> lists_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_POST_ROW_H_
