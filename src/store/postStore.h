// The local store of posts: an SQLite file that keeps, per account, every
// post a run has read and how far back those posts reach without a gap, so
// that a live run fetches only what the store lacks and an offline run
// analyses what it holds. doc/store-layout.md gives its layout, versions,
// merging rules, accounts, coverage and concurrency.
#ifndef FLOCKSCOPE_STORE_POST_STORE_H_
#define FLOCKSCOPE_STORE_POST_STORE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "model/account.h"
#include "model/memberSets.h"
#include "model/tweet.h"
#include "store/coverage.h"
#include "store/openStore.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace flockscope {

// Whose posts: the screen name and, where known, the user id (0: unknown),
// on the service they post on.
struct AccountKey {
  std::string screen_name;
  std::int64_t user_id = 0;
  Service service = Service::kX;
};

class PostStore {
 public:
  // The store in `file`, made (mode 0600) when missing and `mode` allows,
  // upgraded when older; else kSystem "FILE: reason", `*refused` (if given)
  // true for a file that is no store of this program, left as it was.
  static Result<PostStore> open(const std::filesystem::path& file,
                                OpenMode mode = OpenMode::kCreate, bool* refused = nullptr);

  PostStore(PostStore&&) noexcept;
  PostStore& operator=(PostStore&&) noexcept;
  ~PostStore();

  // Stores `posts` (id 0 passed over; texts full texts where `full_text`)
  // and widens the coverage of each of the span's member sets by `span`, in
  // one transaction; else, storing
  // nothing, kSystem "FILE: posts not stored: reason". A page with a span is
  // read live: its counts replace the stored ones; of another, the higher stays.
  std::optional<Failure> addPage(const AccountKey& account, std::span<const Tweet> posts,
                                 bool full_text, std::optional<PageSpan> span = std::nullopt);

  // One transaction around the addPage calls made while it lives, so that
  // their pages are stored together or not at all: when commit() succeeds,
  // or none of them when it goes without. The store must outlive it.
  class Import {
   public:
    explicit Import(PostStore& store) : store_(&store) {}
    ~Import();
    Import(Import&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    Import& operator=(Import&&) = delete;
    // Stores the pages added since it began; else, storing none of them,
    // the failure of the first page that failed (an addPage after it stores
    // nothing and fails alike) or kSystem "FILE: posts not stored: reason".
    std::optional<Failure> commit();

   private:
    PostStore* store_;
  };
  // An Import begun, when none is open; else kSystem "FILE: posts not
  // stored: reason" (the store busy with another program's write, say).
  Result<Import> beginImport();

  // The reads below fail (kSystem "FILE: reason") only when the file cannot
  // be read; an unknown account has nothing. A key's user id finds its
  // account where it has one, else its name does.

  // The highest post id stored of the account, if any.
  Result<std::optional<std::int64_t>> newestId(const AccountKey& account);
  Result<std::optional<std::int64_t>> newestId(std::string_view screen_name) {
    return newestId(AccountKey{std::string(screen_name)});
  }

  // The user id stored with the account, 0 when none is (or no account).
  Result<std::int64_t> userIdOf(const AccountKey& account);

  // The next run's fetches of the account for texts of the form
  // `full_text` and the member sets `members` (the source's), to reach its
  // newest `depth` posts of `period` (see fetchPlanOf): over the ids
  // covered for all of those sets, none when no set is given.
  Result<FetchPlan> plan(const AccountKey& account, std::size_t depth, bool full_text = false,
                         const PostPeriod& period = {}, MemberSets members = MemberSets::all());
  Result<FetchPlan> plan(std::string_view screen_name, std::size_t depth, bool full_text = false) {
    return plan(AccountKey{std::string(screen_name)}, depth, full_text);
  }

  using Interval = IdInterval;
  // The account's intervals of the form `full_text` covered for every set
  // of `members`, highest first.
  Result<std::vector<Interval>> coverage(const AccountKey& account, bool full_text = false,
                                         MemberSets members = MemberSets::all());
  Result<std::vector<Interval>> coverage(std::string_view screen_name, bool full_text = false,
                                         MemberSets members = MemberSets::all()) {
    return coverage(AccountKey{std::string(screen_name)}, full_text, members);
  }

  // The account's newest `n` posts, newest first, as stored, with the
  // account's user id; the text the full one where `full_text` and it is
  // known, else the plain one, else either; of a bounded `period`, only
  // the posts of a known time within it.
  Result<std::vector<Tweet>> newest(const AccountKey& account, std::size_t n, bool full_text,
                                    const PostPeriod& period = {});
  Result<std::vector<Tweet>> newest(std::string_view screen_name, std::size_t n, bool full_text) {
    return newest(AccountKey{std::string(screen_name)}, n, full_text);
  }
  // newest() one post at a time, each handed to `each` as it is read, none
  // held; nothing, or the failure of a read (the posts before it handed on).
  std::optional<Failure> forEachNewest(const AccountKey& account, std::size_t n, bool full_text,
                                       const PostPeriod& period,
                                       const std::function<void(Tweet&&)>& each);

  using Database = SqliteDatabase;
  using Statement = SqliteStatement;

  // Its prepared statements, opaque.
  struct Statements;
  // The transaction of the Import open, opaque.
  struct ImportState;

 private:
  PostStore(std::string name, Database db, std::unique_ptr<Statements> statements);

  // The store's number of the account, none when it has none.
  Result<std::optional<std::int64_t>> accountOf(const AccountKey& key);
  // The account of `key` for a write: found, renamed or made as it says.
  Result<std::int64_t> resolveAccount(const AccountKey& key);
  // A kSystem failure "FILE: " `what` and the connection's last error.
  Failure failure(std::string_view what) const;
  // The account's intervals of the form covered for every set of `members`.
  Result<std::vector<Interval>> intervalsOf(std::int64_t account, bool full_text,
                                            MemberSets members);
  // The lowest id of the account's newest `depth` posts of `period`; none
  // when fewer.
  Result<std::optional<std::int64_t>> lowestOfNewest(std::int64_t account, std::size_t depth,
                                                     const PostPeriod& period);
  // Widens the account's coverage of the form and member set by `added`.
  std::optional<Failure> widenCoverage(std::int64_t account, bool full_text, MemberSet set,
                                       IdInterval added);

  std::string name_;  // the file as given, for messages
  Database db_;
  std::unique_ptr<Statements> statements_;  // prepared once; finalized before db_ closes
  std::unique_ptr<ImportState> import_;     // while an Import is open; ended before the rest
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_POST_STORE_H_
