// The local store of posts: an SQLite file that keeps, per account, every
// post a run has read, and how far back those posts reach without a gap, so
// that a live run fetches only what the store lacks and an offline run
// analyses what it holds.
//
// Layout versions (PRAGMA user_version):
//   1  accounts, posts with both text forms, and one coverage per account.
//   2  the same accounts and posts; coverage per account and text form
//      (plain, full), so that a run of one form fetches again what it has
//      only in the other. A version 1 store is upgraded on first use, in one
//      transaction: its posts and accounts are kept, its coverage dropped
//      (it names no form, and runs of version 1 could claim stretches they
//      never received), so the next run fetches its depth afresh once.
//   3  the same, each post also keeping its kind, the account it replies
//      to, the accounts it mentions and the links it carries (JSON arrays
//      of texts), its like and repost counts and language, and the account
//      a repost passes on. The columns are added to version 2's posts
//      (ALTER TABLE ... ADD COLUMN, which a new store's posts get too, so
//      that both hold one schema). A store of version 1 or 2 is upgraded on
//      first use in one transaction, version 1's coverage dropped as above;
//      its posts keep what they had and hold none of the new members: they
//      are unknown (NULL), not zero or empty.
//
// Posts. Each member of a post is known or unknown (NULL); a copy of a
// post stored again fills in the members the store lacks and changes none
// it knows, but for the counts: of likes and of reposts each, the higher
// of the copies' is kept, since counts grow and a copy read earlier (an
// old archive imported after a live run) must not take them back; a copy
// without counts leaves them as they were. An empty text or list is
// unknown. A post whose kind is unknown (stored before version 3, and not
// read again since) is reported as a repost when its text begins "RT @",
// the account after it (up to ":") the one it passes on, as an archive's
// reposts are told, and as an original post otherwise; its counts are
// absent, never 0.
//
// Coverage. Per account and form the store keeps intervals [low, high] of
// post ids within which it holds every post the account had when they were
// fetched. A fetch goes from the newest post down, page by page, each page
// asked with the max_id of the page before (ids at or below it) and, when
// the store already covers the newest posts, with that cover's top as
// since_id (ids above it). Only the posts of a page that lie in the range
// asked for count: each page stored with its PageSpan widens the coverage by
//   [lowest id of the page in range, max_id]  (max_id 0: the highest in range),
// or, for the answer that says nothing lies below it (reached_since), down
// to since_id + 1; an interval that touches or overlaps another merges with
// it. A page without a post in range widens nothing unless it reached
// since_id. So a fetch that reaches since_id joins the old cover; one cut
// off before (killed, failed, or out of pages) leaves a gap between the new
// cover and the old, and plan() asks the next run to fill it. A fetch that
// reaches the end of the timeline (since_id 0) covers down to id 1.
//
// Accounts. An account is its user id wherever one is known (a post read
// from the service names it), else its screen name, compared without
// regard to ASCII case (screen names are ASCII). A post stored with a user
// id follows the account through a change of name; a name stored with
// another user id is taken from the account that had it, which keeps its
// posts under its id. Reads by a key with a user id find only that user's
// posts: a name now held by another id is a new account.
//
// A store is data, never code: every connection runs with trusted_schema,
// triggers and views off, and a file whose schema is not exactly the one
// of its version is refused before anything is written to it.
//
// Concurrency and crashes. The file is in WAL mode with a busy timeout of
// kBusyTimeoutMs, and each page is one IMMEDIATE transaction: runs on one
// store at the same time wait for each other's pages, and a run killed at
// any point leaves every page it committed and none of the one under way.
// synchronous=FULL: a committed page survives a power cut too, for one
// fsync per page (no measurable cost next to fetching it).
#ifndef FLOCKSCOPE_STORE_POST_STORE_H_
#define FLOCKSCOPE_STORE_POST_STORE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "model/tweet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace flockscope {

// The version of the store's layout this build writes and reads (see the
// layout versions above); a store with a higher PRAGMA user_version is
// refused, one of version 1 or 2 upgraded.
inline constexpr int kPostStoreVersion = 3;
// PRAGMA application_id of a store: "FlSc".
inline constexpr std::int32_t kPostStoreApplicationId = 0x466C5363;
// How long a write waits for another run's transaction before it fails.
inline constexpr int kBusyTimeoutMs = 10'000;

// Whose posts: the screen name and, where known, the user id (0: unknown).
struct AccountKey {
  std::string screen_name;
  std::int64_t user_id = 0;
};

// One post as stored. An empty text or list member is unknown: it is filled
// in by a later copy of the post that has it and never overwrites a known
// one; of the counts, the higher is kept (see Posts above).
struct StoredPost {
  std::int64_t id = 0;
  std::string created_at;
  std::string text;                      // the text as the plain request gives it
  std::optional<std::string> full_text;  // the untruncated text, where known
  std::string source;
  // How `source` names the client; that of the copy the source came from.
  SourceForm source_form = SourceForm::kAnchor;
  std::optional<PostKind> kind{};  // none: unknown
  std::string reply_to{};          // as Tweet's members of the same names
  std::vector<std::string> mentions{};
  std::vector<std::string> links{};
  std::optional<std::int64_t> likes{};  // none: the copy gave no count
  std::optional<std::int64_t> reposts{};
  std::string lang{};
  std::string reposted{};
};

// A post read from the service, every member of the tweet kept but its
// author's user id (the account's). `full_text`: the tweet was read with
// full texts asked for, so its text is the full text (and its plain text
// unknown).
StoredPost storedPost(const Tweet& tweet, bool full_text);

// Where one stored page lies in the fetch that read it (see the coverage
// rules above).
struct PageSpan {
  std::int64_t max_id = 0;     // the page's max_id; 0: the first page, from the newest
  std::int64_t since_id = 0;   // the fetch's since_id; 0: none
  bool reached_since = false;  // the service said that no post lies between
                               // the page and since_id (or the timeline ended)
  bool full_text = false;      // the form the page's texts were read in
};

// One stretch of a timeline to fetch, newest first: the posts whose id is
// above since_id (0: no lower bound) and at most max_id (0: no upper bound).
struct FetchRange {
  std::int64_t since_id = 0;
  std::int64_t max_id = 0;
  bool operator==(const FetchRange&) const = default;
};

// What a live run of an account fetches, in this order: the posts newer
// than the store's cover (since_id 0 and so the whole timeline when nothing
// is covered), then the gaps, newest first, that lie within the account's
// newest `depth` posts, the last possibly the stretch below the lowest
// cover (since_id 0) when the store holds fewer than `depth` posts.
// A driver fetches `newer`, then asks plan() again, since what `newer`
// brought may make gaps below the newest `depth` posts no longer matter,
// and fills those gaps while its page budget lasts; each stretch's pages go
// newest first, the first with the stretch's max_id, each next one with the
// lowest id so far (or one below it) as max_id, all with its since_id, the
// last being the empty answer (PageSpan::reached_since). A page that fails
// ends the stretch: the next run's plan holds what is still missing.
struct FetchPlan {
  FetchRange newer;
  std::vector<FetchRange> gaps;
  bool operator==(const FetchPlan&) const = default;
};

// Whether open() may create the file.
enum class OpenMode {
  kCreate,    // a file that does not exist becomes a new store
  kExisting,  // a file that does not exist fails: "FILE: no such store"
};

class PostStore {
 public:
  // Opens the store in `file`, creating the file with mode 0600 when it does
  // not exist and `mode` allows (SQLite gives its -wal and -shm files the
  // file's mode); an empty file becomes a new store, one of an older version is
  // upgraded. A kSystem failure "FILE: reason" (FILE as given) when it
  // cannot be created, opened or upgraded, or is refused; `*refused` (when
  // given) then says which: true for a file that is not a store of this
  // program (not an SQLite database, a database of another program, a
  // store version newer than kPostStoreVersion, a schema not exactly ours),
  // which is left byte for byte as it was; false for a store that cannot be
  // used now (missing, unreadable, locked past the timeout, a disk full, no
  // WAL mode, or a log left by a killed run that a store in a directory
  // that cannot be written cannot read). A store that cannot be written
  // opens; its writes fail.
  static Result<PostStore> open(const std::filesystem::path& file,
                                OpenMode mode = OpenMode::kCreate, bool* refused = nullptr);

  PostStore(PostStore&&) noexcept;
  PostStore& operator=(PostStore&&) noexcept;
  ~PostStore();

  // Stores `posts` (those with id 0 are passed over) as the account's, each
  // once: a post already stored keeps its known members and gains those it
  // lacked (the counts: see Posts above). With `span`, widens the account's
  // coverage by the page (see above). All in one transaction. A kSystem
  // failure "FILE: posts not stored: reason" when the file cannot be
  // written (read-only, disk full, busy past the timeout) or the account has
  // neither name nor user id; the store is then as before.
  std::optional<Failure> addPage(const AccountKey& account, const std::vector<StoredPost>& posts,
                                 std::optional<PageSpan> span = std::nullopt);
  // The same of the tweets of a read, as their storedPost(tweet, full_text)
  // would be, without copying them.
  std::optional<Failure> addPage(const AccountKey& account, std::span<const Tweet> tweets,
                                 bool full_text, std::optional<PageSpan> span = std::nullopt);

  // The reads below fail (kSystem "FILE: reason") only when the file cannot
  // be read; an unknown account has no posts and no coverage. An account is
  // found by its key's user id where it has one (an account stored under
  // that name with another user id is not it), else by its name.

  // The highest post id stored of the account, if any.
  Result<std::optional<std::int64_t>> newestId(const AccountKey& account);
  Result<std::optional<std::int64_t>> newestId(std::string_view screen_name) {
    return newestId(AccountKey{std::string(screen_name)});
  }

  // The user id stored with the account, 0 when none is (or no account).
  Result<std::int64_t> userIdOf(const AccountKey& account);

  // The next run's fetches of the account for texts of the form
  // `full_text` (see FetchPlan).
  Result<FetchPlan> plan(const AccountKey& account, std::size_t depth, bool full_text = false);
  Result<FetchPlan> plan(std::string_view screen_name, std::size_t depth, bool full_text = false) {
    return plan(AccountKey{std::string(screen_name)}, depth, full_text);
  }

  // The account's covered intervals of the form `full_text`, highest first.
  struct Interval {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool operator==(const Interval&) const = default;
  };
  Result<std::vector<Interval>> coverage(const AccountKey& account, bool full_text = false);
  Result<std::vector<Interval>> coverage(std::string_view screen_name, bool full_text = false) {
    return coverage(AccountKey{std::string(screen_name)}, full_text);
  }

  // The account's newest `n` posts as tweets, newest first, each with every
  // member stored (a kind unknown to the store told from the text, see
  // Posts above) and the account's user id (0: none known). The text is the
  // full text where `full_text` and it is known, else the plain text, else
  // whichever is known.
  Result<std::vector<Tweet>> newest(const AccountKey& account, std::size_t n, bool full_text);
  Result<std::vector<Tweet>> newest(std::string_view screen_name, std::size_t n, bool full_text) {
    return newest(AccountKey{std::string(screen_name)}, n, full_text);
  }

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Database = std::unique_ptr<sqlite3, Closer>;
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

 private:
  struct Statements;
  PostStore(std::string name, Database db, std::unique_ptr<Statements> statements);

  Result<std::optional<std::int64_t>> accountOf(const AccountKey& key);
  Failure failure(std::string_view what) const;
  Result<std::vector<Interval>> intervalsOf(std::int64_t account, bool full_text);
  Result<std::int64_t> resolveAccount(const AccountKey& account);
  std::optional<Failure> widenCoverage(std::int64_t account, bool full_text, std::int64_t low,
                                       std::int64_t high);
  // addPage's work, for either kind of post.
  template <typename Post>
  std::optional<Failure> addPosts(const AccountKey& account, std::span<const Post> posts,
                                  bool full_text, std::optional<PageSpan> span);

  std::string name_;  // the file as given, for messages
  Database db_;
  std::unique_ptr<Statements> statements_;  // prepared once; finalized before db_ closes
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_POST_STORE_H_
