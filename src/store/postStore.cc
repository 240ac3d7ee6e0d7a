#include "store/postStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "store/postRow.h"

namespace flockscope {

// Every statement, prepared once for the life of the store.
struct PostStore::Statements {
  Statement begin, commit;
  Statement account_by_user, account_by_name, release_name, set_name, set_user, insert_account;
  Statement upsert_post;
  Statement touching, remove_touching, insert_interval, intervals;
  Statement newest_id, lowest_of_newest, newest;
  std::optional<PostBinder> post_binder;  // of upsert_post
  std::optional<PostReader> post_reader;  // of newest
};

// The transaction of an Import, and the failure of its first page that
// failed, if one did.
struct PostStore::ImportState {
  ImportState(sqlite3* db, sqlite3_stmt* begin) : transaction(db, begin) {}
  Transaction transaction;
  std::optional<Failure> failure;
};

namespace {

struct Sql {
  PostStore::Statement PostStore::Statements::*member;
  const char* text;
};

// The accounts of a service: ?1 is always the service's name.
constexpr Sql kAccountStatements[] = {
    {&PostStore::Statements::account_by_user,
     "SELECT account, screen_name FROM accounts WHERE service = ?1 AND user_id = ?2"},
    {&PostStore::Statements::account_by_name,
     "SELECT account, user_id FROM accounts WHERE service = ?1 AND screen_name = ?2"},
    {&PostStore::Statements::release_name,
     "UPDATE accounts SET screen_name = NULL"
     " WHERE service = ?1 AND screen_name = ?2 AND account <> ?3"},
    {&PostStore::Statements::set_name, "UPDATE accounts SET screen_name = ?2 WHERE account = ?1"},
    {&PostStore::Statements::set_user, "UPDATE accounts SET user_id = ?2 WHERE account = ?1"},
    {&PostStore::Statements::insert_account,
     "INSERT INTO accounts (service, screen_name, user_id) VALUES (?1, ?2, ?3)"},
};

// Whether a stored post's kind gives way to the copy being stored: the copy
// states its kind, and the stored one was inferred or is not known to be
// stated.
#define KIND_GIVES_WAY "(excluded.kind_inferred = 0 AND coalesce(kind_inferred, 1) <> 0)"
// Whether the copy's like (repost) count replaces the stored one: it gives
// one, and it is a live read's (:counts_now), or the stored one is unknown
// or lower.
#define LIKES_TAKEN \
  "(excluded.likes IS NOT NULL AND (:counts_now OR likes IS NULL OR excluded.likes > likes))"
#define REPOSTS_TAKEN                                                 \
  "(excluded.reposts IS NOT NULL AND (:counts_now OR reposts IS NULL" \
  " OR excluded.reposts > reposts))"

// The stored value of SourceForm::kAbsent, which no read of a post states
// over another.
#define ABSENT_FORM "2"
static_assert(static_cast<int>(SourceForm::kAbsent) == 2, "ABSENT_FORM is its value");

// The posts and their coverage. A post's parameters and columns are named
// after its members (see PostBinder, PostReader).
constexpr Sql kPostStatements[] = {
    {&PostStore::Statements::begin, "BEGIN IMMEDIATE"},
    {&PostStore::Statements::commit, "COMMIT"},
    // Known members stay; unknown ones (NULL) are filled in; of counts, the
    // higher stays, but those of a live read (:counts_now), the newest there
    // can be, replace the stored ones where it gives them; the time the
    // counts were read goes with the counts taken (unknown for a file's). A kind, with the
    // accounts replied to and reposted, that was inferred (or stored before
    // that was known) gives way to a stated one, and a stated one never to
    // an inferred one.
    {&PostStore::Statements::upsert_post,
     "INSERT INTO posts (account, id, created_at, text, full_text, source, source_form,"
     " kind, reply_to, mentions, links, likes, reposts, lang, reposted, time, kind_inferred,"
     " counts_read_at, url)"
     " VALUES (:account, :id, :created_at, :text, :full_text, :source, :source_form,"
     " :kind, :reply_to, :mentions, :links, :likes, :reposts, :lang, :reposted, :time,"
     " :kind_inferred, :counts_read_at, :url)"
     " ON CONFLICT (account, id) DO UPDATE SET"
     " created_at = coalesce(created_at, excluded.created_at),"
     " text = coalesce(text, excluded.text),"
     " full_text = coalesce(full_text, excluded.full_text),"
     " source = coalesce(source, excluded.source),"
     // The form goes with the source: the old row's, unless it had none.
     // Where neither names a client, a form that says the client's name is
     // empty stays over one that says none is known (kAbsent).
     " source_form = CASE WHEN source IS NOT NULL THEN source_form"
     "   WHEN excluded.source IS NOT NULL OR source_form = " ABSENT_FORM
     "   THEN excluded.source_form ELSE source_form END,"
     " kind = CASE WHEN " KIND_GIVES_WAY " THEN excluded.kind"
     "   ELSE coalesce(kind, excluded.kind) END,"
     " reply_to = CASE WHEN " KIND_GIVES_WAY " THEN excluded.reply_to"
     "   ELSE coalesce(reply_to, excluded.reply_to) END,"
     " kind_inferred = CASE WHEN " KIND_GIVES_WAY " THEN 0"
     "   ELSE coalesce(kind_inferred, excluded.kind_inferred) END,"
     " mentions = coalesce(mentions, excluded.mentions),"
     " links = coalesce(links, excluded.links),"
     " likes = CASE WHEN " LIKES_TAKEN " THEN excluded.likes ELSE likes END,"
     " reposts = CASE WHEN " REPOSTS_TAKEN " THEN excluded.reposts ELSE reposts END,"
     " lang = coalesce(lang, excluded.lang),"
     " reposted = CASE WHEN " KIND_GIVES_WAY " THEN excluded.reposted"
     "   ELSE coalesce(reposted, excluded.reposted) END,"
     " time = coalesce(time, excluded.time),"
     // The time the counts were read goes with the counts taken.
     " counts_read_at = CASE WHEN " LIKES_TAKEN " OR " REPOSTS_TAKEN
     "   THEN excluded.counts_read_at ELSE counts_read_at END,"
     " url = coalesce(url, excluded.url)"},
    // Intervals of the form ?4 and member set ?5 that overlap or touch
    // [?2, ?3]; written so that no arithmetic can overflow (low >= 1).
    {&PostStore::Statements::touching,
     "SELECT min(low), max(high) FROM coverage WHERE account = ?1 AND form = ?4"
     " AND member_set = ?5 AND low - 1 <= ?3 AND high >= ?2 - 1"},
    {&PostStore::Statements::remove_touching,
     "DELETE FROM coverage WHERE account = ?1 AND form = ?4"
     " AND member_set = ?5 AND low - 1 <= ?3 AND high >= ?2 - 1"},
    {&PostStore::Statements::insert_interval,
     "INSERT INTO coverage (account, form, member_set, low, high) VALUES (?1, ?4, ?5, ?2, ?3)"},
    {&PostStore::Statements::intervals,
     "SELECT low, high FROM coverage WHERE account = ?1 AND form = ?2 AND member_set = ?3"
     " ORDER BY high DESC"},
    {&PostStore::Statements::newest_id, "SELECT max(id) FROM posts WHERE account = ?1"},
    {&PostStore::Statements::lowest_of_newest,
     "SELECT id FROM posts WHERE account = ?1"
     " AND (?3 IS NULL OR time >= ?3) AND (?4 IS NULL OR time <= ?4)"
     " ORDER BY id DESC LIMIT 1 OFFSET ?2"},
    {&PostStore::Statements::newest,
     "SELECT created_at, id, source, source_form,"
     " CASE WHEN ?3 THEN coalesce(full_text, text) ELSE coalesce(text, full_text) END AS text,"
     " kind, reply_to, mentions, links, likes, reposts, lang, reposted, time, kind_inferred,"
     " counts_read_at, url, (SELECT user_id FROM accounts WHERE account = ?1) AS user_id"
     " FROM posts WHERE account = ?1"
     " AND (?4 IS NULL OR time >= ?4) AND (?5 IS NULL OR time <= ?5)"
     " ORDER BY id DESC LIMIT ?2"},
};

#undef ABSENT_FORM
#undef KIND_GIVES_WAY
#undef LIKES_TAKEN
#undef REPOSTS_TAKEN

// `n` as an SQLite integer, the highest one where it is higher.
std::int64_t clampedCount(std::size_t n) {
  constexpr auto kMost = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(n, kMost));
}

}  // namespace

Result<PostStore> PostStore::open(const std::filesystem::path& file, OpenMode mode, bool* refused) {
  Result<Database> db = openStoreDatabase(file, mode, refused);
  if (!db) return std::unexpected(db.error());
  auto statements = std::make_unique<Statements>();
  for (std::span<const Sql> list :
       {std::span<const Sql>(kAccountStatements), std::span<const Sql>(kPostStatements)}) {
    for (const Sql& sql : list) {
      Statement prepared = prepareLasting(db->get(), sql.text);
      if (!prepared) {
        return std::unexpected(
            Failure{Failure::Kind::kSystem, file.string() + ": " + failureReason(db->get())});
      }
      (*statements).*sql.member = std::move(prepared);
    }
  }
  statements->post_binder.emplace(statements->upsert_post.get());
  statements->post_reader.emplace(statements->newest.get());
  return PostStore(file.string(), std::move(*db), std::move(statements));
}

PostStore::PostStore(std::string name, Database db, std::unique_ptr<Statements> statements)
    : name_(std::move(name)), db_(std::move(db)), statements_(std::move(statements)) {}
PostStore::PostStore(PostStore&&) noexcept = default;
PostStore& PostStore::operator=(PostStore&&) noexcept = default;
PostStore::~PostStore() = default;

Failure PostStore::failure(std::string_view what) const {
  std::string message = name_ + ": ";
  message += what;
  message += failureReason(db_.get());
  return Failure{Failure::Kind::kSystem, std::move(message)};
}

Result<std::optional<std::int64_t>> PostStore::accountOf(const AccountKey& key) {
  const std::string_view service = serviceName(key.service);
  if (key.user_id != 0) {
    StatementUse by_user(statements_->account_by_user.get());
    by_user.bind(1, service).bind(2, key.user_id);
    int row = by_user.step();
    if (row == SQLITE_ROW) return std::optional<std::int64_t>(by_user.integer(0));
    if (row != SQLITE_DONE) return std::unexpected(failure(""));
  }
  StatementUse use(statements_->account_by_name.get());
  use.bind(1, service).bind(2, std::string_view(key.screen_name));
  int row = use.step();
  if (row == SQLITE_DONE) return std::optional<std::int64_t>();
  if (row != SQLITE_ROW) return std::unexpected(failure(""));
  // The name held by another user id is another account; one of no known
  // user id is taken to be this one, as addPage takes it.
  if (key.user_id != 0 && !use.null(1) && use.integer(1) != key.user_id) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(use.integer(0));
}

Result<std::int64_t> PostStore::resolveAccount(const AccountKey& key) {
  const std::string_view service = serviceName(key.service);
  const std::string_view name = key.screen_name;
  if (key.user_id != 0) {
    StatementUse by_user(statements_->account_by_user.get());
    by_user.bind(1, service).bind(2, key.user_id);
    int row = by_user.step();
    if (row == SQLITE_ROW) {
      std::int64_t account = by_user.integer(0);
      if (!name.empty() && !equalsIgnoringAsciiCase(by_user.text(1), name)) {
        // Renamed: the name moves to this account.
        if (!StatementUse(statements_->release_name.get())
                 .bind(1, service)
                 .bind(2, name)
                 .bind(3, account)
                 .run() ||
            !StatementUse(statements_->set_name.get()).bind(1, account).bind(2, name).run()) {
          return std::unexpected(failure(""));
        }
      }
      return account;
    }
    if (row != SQLITE_DONE) return std::unexpected(failure(""));
  }
  {
    StatementUse by_name(statements_->account_by_name.get());
    by_name.bind(1, service).bind(2, name);
    int row = by_name.step();
    if (row == SQLITE_ROW) {
      std::int64_t account = by_name.integer(0);
      if (key.user_id == 0 || by_name.integer(1) == key.user_id) return account;
      if (by_name.null(1)) {
        if (!StatementUse(statements_->set_user.get())
                 .bind(1, account)
                 .bind(2, key.user_id)
                 .run()) {
          return std::unexpected(failure(""));
        }
        return account;
      }
      // The name now belongs to another user id: a new account takes it.
    } else if (row != SQLITE_DONE) {
      return std::unexpected(failure(""));
    }
  }
  if (key.user_id != 0 && !StatementUse(statements_->release_name.get())
                               .bind(1, service)
                               .bind(2, name)
                               .bind(3, std::int64_t{0})
                               .run()) {
    return std::unexpected(failure(""));
  }
  StatementUse insert(statements_->insert_account.get());
  insert.bind(1, service).bind(2, name);
  if (key.user_id != 0) insert.bind(3, key.user_id);
  if (!insert.run()) return std::unexpected(failure(""));
  return sqlite3_last_insert_rowid(db_.get());
}

std::optional<Failure> PostStore::widenCoverage(std::int64_t account, bool full_text, MemberSet set,
                                                IdInterval added) {
  const std::int64_t form = full_text ? 1 : 0;
  const auto member_set = static_cast<std::int64_t>(set);
  std::int64_t low = added.low;
  std::int64_t high = added.high;
  {
    StatementUse touching(statements_->touching.get());
    touching.bind(1, account).bind(2, low).bind(3, high).bind(4, form).bind(5, member_set);
    if (touching.step() != SQLITE_ROW) return failure("");
    if (!touching.null(0)) {
      low = std::min(low, touching.integer(0));
      high = std::max(high, touching.integer(1));
    }
  }
  // Removing what touched the old bounds is enough: the merged interval
  // reaches no further than the intervals it merged.
  for (Statement* statement : {&statements_->remove_touching, &statements_->insert_interval}) {
    if (!StatementUse(statement->get())
             .bind(1, account)
             .bind(2, low)
             .bind(3, high)
             .bind(4, form)
             .bind(5, member_set)
             .run()) {
      return failure("");
    }
  }
  return std::nullopt;
}

std::optional<Failure> PostStore::addPage(const AccountKey& account, std::span<const Tweet> posts,
                                          bool full_text, std::optional<PageSpan> span) {
  constexpr std::string_view kNotStored = "posts not stored: ";
  if (account.screen_name.empty() && account.user_id == 0) {
    return Failure{Failure::Kind::kSystem, name_ + ": posts not stored: no account given"};
  }
  if (import_ && import_->failure) return import_->failure;
  // Inside an Import, its transaction holds the page.
  std::optional<Transaction> transaction;
  if (!import_) {
    transaction.emplace(db_.get(), statements_->begin.get());
    if (!transaction->active()) return failure(kNotStored);
  }
  auto notStored = [&] {
    Failure refused = failure(kNotStored);
    if (import_) import_->failure = refused;
    return refused;
  };
  Result<std::int64_t> key = resolveAccount(account);
  if (!key) return notStored();
  // A page with a span is a live read: its counts are the newest.
  const int counts_now =
      sqlite3_bind_parameter_index(statements_->upsert_post.get(), ":counts_now");
  for (const Tweet& post : posts) {
    if (post.id == 0) continue;
    StatementUse upsert(statements_->upsert_post.get());
    upsert.bind(1, *key);
    upsert.bind(counts_now, std::int64_t{span ? 1 : 0});
    statements_->post_binder->bind(post, full_text);
    if (!upsert.run()) return notStored();
  }
  if (span) {
    if (std::optional<IdInterval> cover = pageCover(*span, posts)) {
      for (MemberSet set : kEveryMemberSet) {
        if (span->members.has(set) && widenCoverage(*key, span->full_text, set, *cover)) {
          return notStored();
        }
      }
    }
  }
  if (transaction && !transaction->commit(statements_->commit.get())) return notStored();
  return std::nullopt;
}

Result<PostStore::Import> PostStore::beginImport() {
  if (import_) {
    return std::unexpected(
        Failure{Failure::Kind::kSystem, name_ + ": posts not stored: an import is open"});
  }
  auto state = std::make_unique<ImportState>(db_.get(), statements_->begin.get());
  if (!state->transaction.active()) return std::unexpected(failure("posts not stored: "));
  import_ = std::move(state);
  return Import(*this);
}

PostStore::Import::~Import() {
  if (store_ != nullptr) store_->import_.reset();
}

std::optional<Failure> PostStore::Import::commit() {
  PostStore* store = std::exchange(store_, nullptr);
  if (store == nullptr || !store->import_) {
    return Failure{Failure::Kind::kSystem, "posts not stored: no import is open"};
  }
  std::optional<Failure> refused = store->import_->failure;
  if (!refused && !store->import_->transaction.commit(store->statements_->commit.get())) {
    refused = store->failure("posts not stored: ");
  }
  store->import_.reset();
  return refused;
}

Result<std::optional<std::int64_t>> PostStore::newestId(const AccountKey& key) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account || !*account) return account;
  StatementUse use(statements_->newest_id.get());
  use.bind(1, **account);
  if (use.step() != SQLITE_ROW) return std::unexpected(failure(""));
  if (use.null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(use.integer(0));
}

Result<std::int64_t> PostStore::userIdOf(const AccountKey& key) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::int64_t{0};
  if (key.user_id != 0) return key.user_id;
  StatementUse use(statements_->account_by_name.get());
  use.bind(1, serviceName(key.service)).bind(2, std::string_view(key.screen_name));
  int row = use.step();
  if (row == SQLITE_DONE) return std::int64_t{0};
  if (row != SQLITE_ROW) return std::unexpected(failure(""));
  return use.integer(1);
}

Result<std::vector<PostStore::Interval>> PostStore::coverage(const AccountKey& key, bool full_text,
                                                             MemberSets members) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::vector<Interval>();
  return intervalsOf(**account, full_text, members);
}

Result<std::vector<PostStore::Interval>> PostStore::intervalsOf(std::int64_t account,
                                                                bool full_text,
                                                                MemberSets members) {
  std::optional<std::vector<Interval>> common;
  for (MemberSet set : kEveryMemberSet) {
    if (!members.has(set)) continue;
    std::vector<Interval> intervals;
    StatementUse use(statements_->intervals.get());
    use.bind(1, account).bind(2, std::int64_t{full_text}).bind(3, static_cast<std::int64_t>(set));
    int row;
    while ((row = use.step()) == SQLITE_ROW) intervals.push_back({use.integer(0), use.integer(1)});
    if (row != SQLITE_DONE) return std::unexpected(failure(""));
    common = common ? commonCover(*common, intervals) : std::move(intervals);
  }
  return common.value_or(std::vector<Interval>());
}

Result<std::optional<std::int64_t>> PostStore::lowestOfNewest(std::int64_t account,
                                                              std::size_t depth,
                                                              const PostPeriod& period) {
  // Nothing wanted: every gap lies below it.
  if (depth == 0) return std::optional(std::numeric_limits<std::int64_t>::max());
  StatementUse use(statements_->lowest_of_newest.get());
  use.bind(1, account)
      .bind(2, clampedCount(depth - 1))
      .bind(3, period.first_second)
      .bind(4, period.last_second);
  int row = use.step();
  if (row == SQLITE_DONE) return std::optional<std::int64_t>();
  if (row != SQLITE_ROW) return std::unexpected(failure(""));
  return std::optional(use.integer(0));
}

Result<FetchPlan> PostStore::plan(const AccountKey& key, std::size_t depth, bool full_text,
                                  const PostPeriod& period, MemberSets members) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return std::unexpected(account.error());
  if (!*account) return FetchPlan{};
  Result<std::vector<Interval>> intervals = intervalsOf(**account, full_text, members);
  if (!intervals) return std::unexpected(intervals.error());
  if (intervals->empty()) return FetchPlan{};
  Result<std::optional<std::int64_t>> wanted_low = lowestOfNewest(**account, depth, period);
  if (!wanted_low) return std::unexpected(wanted_low.error());
  return fetchPlanOf(*intervals, *wanted_low);
}

Result<std::vector<Tweet>> PostStore::newest(const AccountKey& key, std::size_t n, bool full_text,
                                             const PostPeriod& period) {
  std::vector<Tweet> tweets;
  if (std::optional<Failure> read = forEachNewest(
          key, n, full_text, period, [&](Tweet&& post) { tweets.push_back(std::move(post)); })) {
    return std::unexpected(std::move(*read));
  }
  return tweets;
}

std::optional<Failure> PostStore::forEachNewest(const AccountKey& key, std::size_t n,
                                                bool full_text, const PostPeriod& period,
                                                const std::function<void(Tweet&&)>& each) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return account.error();
  if (!*account || n == 0) return std::nullopt;
  StatementUse use(statements_->newest.get());
  use.bind(1, **account)
      .bind(2, clampedCount(n))
      .bind(3, std::int64_t{full_text})
      .bind(4, period.first_second)
      .bind(5, period.last_second);
  int row;
  while ((row = use.step()) == SQLITE_ROW) each(statements_->post_reader->read());
  if (row != SQLITE_DONE) return failure("");
  return std::nullopt;
}

}  // namespace flockscope
