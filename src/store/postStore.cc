#include "store/postStore.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/createdAt.h"

namespace flockscope {
namespace {

// The tables of version 1, as its stores hold them (the text of each
// CREATE statement is what sqlite_schema keeps, compared exactly).
constexpr char kAccountsTable[] =
    // screen_name is NULL once another account (by user id) took the name.
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  screen_name TEXT UNIQUE COLLATE NOCASE,"
    "  user_id INTEGER UNIQUE"
    ")";
// Keyed by account and id rather than id alone: each account's posts and
// coverage then agree whatever another account holds.
constexpr char kPostsTable[] =
    "CREATE TABLE posts ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  id INTEGER NOT NULL,"
    "  created_at TEXT,"
    "  text TEXT,"
    "  full_text TEXT,"
    "  source TEXT,"
    "  source_form INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (account, id)"
    ")";
constexpr char kCoverageTableV1[] =
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, high)"
    ")";
// Disjoint, not touching, per account and form (0 plain, 1 full): every id
// from low to high is covered.
constexpr char kCoverageTableV2[] =
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  form INTEGER NOT NULL,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, form, high)"
    ")";
// The members version 3 adds to each post, added to version 2's posts
// table by a new store as by an upgrade, so that both hold one schema.
// kind: 0 original, 1 reply, 2 repost, 3 quote (PostKind); mentions and
// links: JSON arrays of texts; counts NULL where no copy gave them.
constexpr char kPostsColumnsV3[] =
    "ALTER TABLE posts ADD COLUMN kind INTEGER;"
    "ALTER TABLE posts ADD COLUMN reply_to TEXT;"
    "ALTER TABLE posts ADD COLUMN mentions TEXT;"
    "ALTER TABLE posts ADD COLUMN links TEXT;"
    "ALTER TABLE posts ADD COLUMN likes INTEGER;"
    "ALTER TABLE posts ADD COLUMN reposts INTEGER;"
    "ALTER TABLE posts ADD COLUMN lang TEXT;"
    "ALTER TABLE posts ADD COLUMN reposted TEXT;";
static_assert(static_cast<int>(PostKind::kOriginal) == 0 &&
                  static_cast<int>(PostKind::kReply) == 1 &&
                  static_cast<int>(PostKind::kRetweet) == 2 &&
                  static_cast<int>(PostKind::kQuote) == 3,
              "kinds are stored as their values");
static_assert(kPostStoreApplicationId == 1181504355 && kPostStoreVersion == 3,
              "the schema statements write both");

// The statements that make the tables of layout `version` (1 to 3).
std::string tablesOf(std::int64_t version) {
  std::string tables = std::string(kAccountsTable) + ";" + kPostsTable + ";" +
                       (version == 1 ? kCoverageTableV1 : kCoverageTableV2) + ";";
  if (version >= 3) tables += kPostsColumnsV3;
  return tables;
}

// A new store, in one transaction with the application id and the
// version, so that a file holds either all of it or none.
std::string newSchema() {
  return "PRAGMA application_id = 1181504355; PRAGMA user_version = 3;" + tablesOf(3);
}

// The upgrade of a store of version `from` (1 or 2) to version 3 (see the
// layout versions), run in one transaction.
std::string upgradeSchema(std::int64_t from) {
  std::string sql;
  if (from == 1) sql = std::string("DROP TABLE coverage;") + kCoverageTableV2 + ";";
  return sql + kPostsColumnsV3 + "PRAGMA user_version = 3;";
}

// The schema of version `version` as sqlite_schema lists it (see
// schemaRows), or none for a version this build does not know.
std::optional<std::vector<std::string>> expectedSchema(std::int64_t version);

// One use of a prepared statement: binds, steps, and resets it when done.
// Texts are bound without copying, so they must outlive the use.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  Use& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // No value is bound as NULL: unknown.
  Use& bind(int index, std::optional<std::int64_t> value) {
    if (value) sqlite3_bind_int64(statement_, index, *value);
    return *this;
  }
  // An empty text is bound as NULL: unknown.
  Use& bind(int index, std::string_view text) {
    if (text.empty()) {
      sqlite3_bind_null(statement_, index);
    } else {
      sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or the error.
  int step() { return sqlite3_step(statement_); }
  // step() for a statement that returns no rows.
  bool run() { return step() == SQLITE_DONE; }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  // The integer of `column`; none for NULL or a value of another type.
  std::optional<std::int64_t> optionalInteger(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
    return integer(column);
  }
  std::string text(int column) const { return std::string(view(column)); }
  // The text of `column`, valid until the next step.
  std::string_view view(int column) const {
    const unsigned char* data = sqlite3_column_text(statement_, column);
    if (data == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(data),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_;
};

// Runs `sql` (statements without results but pragmas' rows, which are
// dropped); false with the reason in sqlite3_errmsg on failure.
bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Runs `step` until it succeeds or fails for another reason than a lock
// that another run holds, until kBusyTimeoutMs have passed since it began:
// some steps (such as the change to WAL mode while another run makes the
// file a store) fail at once when locked, without SQLite's own wait, and
// SQLite's wait within a step is held to the time left.
template <typename Step>
auto whileBusy(sqlite3* db, Step step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    sqlite3_busy_timeout(db, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    auto done = step();
    int code = sqlite3_errcode(db) & 0xff;
    if (done || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || Clock::now() >= deadline) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      return done;
    }
    ::usleep(10'000);
  }
}

// What a file holds, read without writing to it. `schema`: the objects of
// the database as sqlite_schema lists them, one line each (type, name,
// table, statement), in order of name: the whole of what a file may run or
// hold, which a store's must match exactly.
struct Contents {
  std::int64_t application_id = 0;
  std::int64_t version = 0;
  std::vector<std::string> schema;
};

// The rows of `sql`'s first column as texts; none on failure.
std::optional<std::vector<std::string>> texts(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  PostStore::Statement statement(raw);
  std::vector<std::string> rows;
  int row;
  while ((row = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  if (row != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::optional<Contents> readContents(sqlite3* db) {
  // One statement, so one read transaction: another run creating the store
  // at the same time is seen before or after, never half way.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(
          db,
          "SELECT a.application_id, v.user_version, s.line"
          " FROM pragma_application_id AS a, pragma_user_version AS v"
          " LEFT JOIN (SELECT name, type, type || char(31) || name || char(31) || tbl_name ||"
          "   char(31) || coalesce(sql, '') AS line FROM sqlite_schema) AS s"
          " ORDER BY s.name, s.type",
          -1, &raw, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  PostStore::Statement statement(raw);
  Contents contents;
  int row;
  while ((row = sqlite3_step(raw)) == SQLITE_ROW) {
    contents.application_id = sqlite3_column_int64(raw, 0);
    contents.version = sqlite3_column_int64(raw, 1);
    if (const unsigned char* line = sqlite3_column_text(raw, 2)) {
      contents.schema.emplace_back(reinterpret_cast<const char*>(line));
    }
  }
  if (row != SQLITE_DONE) return std::nullopt;
  return contents;
}

std::optional<std::vector<std::string>> expectedSchema(std::int64_t version) {
  // Made once, in memory, by the statements that make a store's tables.
  static const std::vector<std::optional<std::vector<std::string>>> kSchemas = [] {
    std::vector<std::optional<std::vector<std::string>>> schemas(kPostStoreVersion + 1);
    for (int v = 1; v <= kPostStoreVersion; ++v) {
      sqlite3* raw = nullptr;
      sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
      PostStore::Database db(raw);
      if (db && exec(db.get(), tablesOf(v).c_str())) {
        if (std::optional<Contents> contents = readContents(db.get())) {
          schemas[static_cast<std::size_t>(v)] = std::move(contents->schema);
        }
      }
    }
    return schemas;
  }();
  if (version < 1 || version > kPostStoreVersion) return std::nullopt;
  return kSchemas[static_cast<std::size_t>(version)];
}

// Why an SQLite failure happened, from the connection's last error.
std::string reason(sqlite3* db) {
  if (sqlite3_errcode(db) == SQLITE_NOTADB) return "not an SQLite database";
  return sqlite3_errmsg(db);
}

// A connection to `file`, or the reason there is none. `immutable`: read
// only, as a file that nothing changes (no locks, no WAL index).
Result<PostStore::Database> connect(const std::filesystem::path& file, bool immutable) {
  std::string name = file.string();
  int flags = SQLITE_OPEN_READWRITE;
  if (immutable) {
    // A URI, whose path has its special characters escaped.
    name = "file:";
    for (char c : std::filesystem::absolute(file).string()) {
      if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21) {
        constexpr char kHex[] = "0123456789ABCDEF";
        name += '%';
        name += kHex[static_cast<unsigned char>(c) >> 4];
        name += kHex[static_cast<unsigned char>(c) & 0xf];
      } else {
        name += c;
      }
    }
    name += "?immutable=1";
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  }
  sqlite3* raw = nullptr;
  int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  PostStore::Database db(raw);
  if (opened != SQLITE_OK) {
    return std::unexpected(
        Failure{Failure::Kind::kSystem, db ? reason(db.get()) : sqlite3_errstr(opened)});
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Data, never code: nothing the file holds runs. The file is checkpointed
  // on close only once it is known to be a store (see PostStore::open).
  for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                               {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                               {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                               {SQLITE_DBCONFIG_DEFENSIVE, 1},
                               {SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1}}) {
    if (sqlite3_db_config(db.get(), option, value, nullptr) != SQLITE_OK) {
      return std::unexpected(Failure{Failure::Kind::kSystem, reason(db.get())});
    }
  }
  if (!exec(db.get(), "PRAGMA trusted_schema = OFF")) {
    return std::unexpected(Failure{Failure::Kind::kSystem, reason(db.get())});
  }
  return db;
}

// One transaction, rolled back when it is left without commit() on any
// path, an exception's included.
class Transaction {
 public:
  // Begins with `begin` (a prepared BEGIN, or none: "BEGIN IMMEDIATE").
  Transaction(sqlite3* db, sqlite3_stmt* begin) : db_(db) {
    if (begin != nullptr) {
      active_ = sqlite3_step(begin) == SQLITE_DONE;
      sqlite3_reset(begin);
    } else {
      active_ = exec(db, "BEGIN IMMEDIATE");
    }
  }
  ~Transaction() {
    // A failed write may have rolled the transaction back already.
    if (active_ && !sqlite3_get_autocommit(db_)) exec(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool active() const { return active_; }
  // Commits; false (and rolled back on leaving) when that fails.
  bool commit(sqlite3_stmt* commit = nullptr) {
    bool done = commit != nullptr ? sqlite3_step(commit) == SQLITE_DONE : exec(db_, "COMMIT");
    if (commit != nullptr) sqlite3_reset(commit);
    if (done) active_ = false;
    return done;
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

// A stored source form; an unknown value reads as an anchor.
SourceForm sourceForm(std::int64_t stored) {
  switch (stored) {
    case static_cast<std::int64_t>(SourceForm::kName):
      return SourceForm::kName;
    case static_cast<std::int64_t>(SourceForm::kAbsent):
      return SourceForm::kAbsent;
    default:
      return SourceForm::kAnchor;
  }
}

// The members of a post to store, viewed in a StoredPost or a tweet.
struct PostFields {
  std::int64_t id = 0;
  std::string created_at;
  std::string_view text;
  std::optional<std::string_view> full_text;
  std::string_view source;
  SourceForm source_form = SourceForm::kAnchor;
  std::optional<PostKind> kind;
  std::string_view reply_to;
  const std::vector<std::string>* mentions = nullptr;
  const std::vector<std::string>* links = nullptr;
  std::optional<std::int64_t> likes, reposts;
  std::string_view lang, reposted;
};

PostFields fieldsOf(const StoredPost& post, bool /*full_text*/) {
  return {
      .id = post.id,
      .created_at = post.created_at,
      .text = post.text,
      .full_text = post.full_text ? std::optional<std::string_view>(*post.full_text) : std::nullopt,
      .source = post.source,
      .source_form = post.source_form,
      .kind = post.kind,
      .reply_to = post.reply_to,
      .mentions = &post.mentions,
      .links = &post.links,
      .likes = post.likes,
      .reposts = post.reposts,
      .lang = post.lang,
      .reposted = post.reposted};
}

// As storedPost(tweet, full_text) does.
PostFields fieldsOf(const Tweet& tweet, bool full_text) {
  return {.id = tweet.id,
          .created_at = createdAtText(tweet),
          .text = full_text ? std::string_view() : std::string_view(tweet.text),
          .full_text = full_text ? std::optional<std::string_view>(tweet.text) : std::nullopt,
          .source = tweet.source,
          .source_form = tweet.source_form,
          .kind = tweet.kind,
          .reply_to = tweet.reply_to,
          .mentions = &tweet.mentions,
          .links = &tweet.links,
          .likes = tweet.likes,
          .reposts = tweet.reposts,
          .lang = tweet.lang,
          .reposted = tweet.reposted};
}

// A stored kind; none for NULL (unknown) or a value no kind has.
std::optional<PostKind> storedKind(std::optional<std::int64_t> stored) {
  if (!stored || *stored < 0 || *stored > static_cast<std::int64_t>(PostKind::kQuote)) {
    return std::nullopt;
  }
  return static_cast<PostKind>(*stored);
}

// `texts` as a JSON array of strings; none (the empty text: NULL) for an
// empty list.
std::string jsonTexts(const std::vector<std::string>& texts) {
  std::string json;
  if (texts.empty()) return json;
  json += '[';
  for (const std::string& text : texts) {
    if (json.size() > 1) json += ',';
    json += '"';
    for (char c : text) {
      if (c == '"' || c == '\\') {
        json += '\\';
        json += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        json += "\\u00";
        json += kHex[static_cast<unsigned char>(c) >> 4];
        json += kHex[static_cast<unsigned char>(c) & 0xf];
      } else {
        json += c;
      }
    }
    json += '"';
  }
  json += ']';
  return json;
}

// The texts of a stored JSON array of strings; none for NULL or for
// anything else (a file changed behind the store's back), and of an array
// only its strings.
std::vector<std::string> textsOfJson(simdjson::dom::parser& parser, std::string_view json) {
  std::vector<std::string> texts;
  if (json.empty()) return texts;
  simdjson::dom::array array;
  if (parser.parse(json.data(), json.size()).get_array().get(array) != simdjson::SUCCESS) {
    return texts;
  }
  for (simdjson::dom::element element : array) {
    std::string_view text;
    if (element.get_string().get(text) == simdjson::SUCCESS) texts.emplace_back(text);
  }
  return texts;
}

}  // namespace

void PostStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void PostStore::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

struct PostStore::Statements {
  Statement begin, commit;
  Statement account_by_user, account_by_name, release_name, set_name, set_user, insert_account;
  Statement upsert_post;
  Statement touching, remove_touching, insert_interval, intervals;
  Statement newest_id, count_from, newest;
  simdjson::dom::parser lists;  // reads the stored lists of newest()
};

StoredPost storedPost(const Tweet& tweet, bool full_text) {
  StoredPost post;
  post.id = tweet.id;
  post.created_at = createdAtText(tweet);
  post.source = tweet.source;
  post.source_form = tweet.source_form;
  post.kind = tweet.kind;
  post.reply_to = tweet.reply_to;
  post.mentions = tweet.mentions;
  post.links = tweet.links;
  post.likes = tweet.likes;
  post.reposts = tweet.reposts;
  post.lang = tweet.lang;
  post.reposted = tweet.reposted;
  if (full_text) {
    post.full_text = tweet.text;
  } else {
    post.text = tweet.text;
  }
  return post;
}

Result<PostStore> PostStore::open(const std::filesystem::path& file, OpenMode mode, bool* refused) {
  std::string name = file.string();
  if (refused != nullptr) *refused = false;
  auto fail = [&name](std::string why) {
    return Failure{Failure::Kind::kSystem, name + ": " + std::move(why)};
  };
  // A connection to a refused file is closed without a checkpoint, unless
  // its log holds nothing (it was made by this read): then closing removes
  // the log and its index, and writes nothing to the file.
  std::filesystem::path log = file;
  log += "-wal";
  Result<Database> db = std::unexpected(Failure{Failure::Kind::kSystem, ""});
  auto refuse = [&](std::string why) {
    if (refused != nullptr) *refused = true;
    std::error_code error;
    if (db && std::filesystem::file_size(log, error) == 0 && !error) {
      sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    return fail(std::move(why));
  };
  if (mode == OpenMode::kExisting) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
      return std::unexpected(fail(error ? "cannot be read: " + error.message() : "no such store"));
    }
  } else {
    // Created here rather than by SQLite, so that its mode is 0600 from the
    // start; SQLite gives the -wal and -shm files the same mode.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      return std::unexpected(fail(std::string("cannot create: ") + std::strerror(errno)));
    }
  }

  db = connect(file, false);
  if (!db) return std::unexpected(fail(db.error().message));
  // Only reads until the file is known to be a store or empty: a file that
  // is refused stays as it was.
  std::optional<Contents> contents = whileBusy(db->get(), [&] { return readContents(db->get()); });
  bool immutable = false;
  int error = sqlite3_errcode(db->get());
  if (!contents && sqlite3_db_readonly(db->get(), "main") == 1 &&
      (error == SQLITE_READONLY || error == SQLITE_CANTOPEN)) {
    // A store that cannot be written in a directory that cannot be written
    // either: SQLite cannot make the WAL index there, so the store is read
    // as a file that does not change, and its writes fail. A log that a
    // killed run left beside it holds pages that such a read would miss.
    std::error_code ignored;
    std::uintmax_t logged = std::filesystem::file_size(log, ignored);
    if (!ignored && logged > 0) {
      return std::unexpected(
          fail("cannot be read: its write-ahead log " + log.string() +
               " holds pages not yet in it, and the directory cannot be written"));
    }
    db = connect(file, true);
    if (!db) return std::unexpected(fail(db.error().message));
    contents = readContents(db->get());
    immutable = true;
  }
  if (!contents) {
    if (sqlite3_errcode(db->get()) == SQLITE_NOTADB)
      return std::unexpected(refuse(reason(db->get())));
    return std::unexpected(fail(reason(db->get())));
  }
  if (contents->application_id == kPostStoreApplicationId) {
    if (contents->version > kPostStoreVersion) {
      return std::unexpected(refuse("store version " + std::to_string(contents->version) +
                                    " is newer than this program knows (" +
                                    std::to_string(kPostStoreVersion) + ")"));
    }
    if (contents->schema != expectedSchema(contents->version)) {
      return std::unexpected(refuse("not a store of this program"));
    }
  } else if (contents->application_id != 0 || !contents->schema.empty()) {
    return std::unexpected(refuse("not a post store: a database of another program"));
  }
  // A store: its log may be checkpointed into it from now on.
  sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);

  if (!immutable) {
    std::optional<std::vector<std::string>> journal =
        whileBusy(db->get(), [&] { return texts(db->get(), "PRAGMA journal_mode = WAL"); });
    if (!journal) return std::unexpected(fail(reason(db->get())));
    if (journal->size() != 1 || journal->front() != "wal") {
      return std::unexpected(fail("cannot keep a write-ahead log (journal mode " +
                                  (journal->empty() ? std::string("unknown") : journal->front()) +
                                  ")"));
    }
    if (!exec(db->get(), "PRAGMA synchronous = FULL"))
      return std::unexpected(fail(reason(db->get())));
  }
  if (contents->version < kPostStoreVersion) {
    if (immutable) {
      return std::unexpected(fail("store version " + std::to_string(contents->version) +
                                  " cannot be upgraded: the file cannot be written"));
    }
    // Another run may be creating or upgrading it too: look again inside
    // the write lock.
    std::optional<std::string> why;
    {
      Transaction transaction(db->get(), nullptr);
      std::optional<Contents> now = transaction.active() ? readContents(db->get()) : std::nullopt;
      bool done = false;
      if (now && now->application_id == kPostStoreApplicationId &&
          now->schema == expectedSchema(now->version)) {
        done = now->version == kPostStoreVersion ||
               exec(db->get(), upgradeSchema(now->version).c_str());
      } else if (now && now->application_id == 0 && now->schema.empty()) {
        done = exec(db->get(), newSchema().c_str());
      } else if (now) {
        return std::unexpected(refuse("not a store of this program"));
      }
      done = done && transaction.commit();
      if (!done) why = reason(db->get());
    }
    if (why) {
      return std::unexpected(fail((contents->application_id == 0 ? "cannot create the store: "
                                                                 : "cannot upgrade the store: ") +
                                  *why));
    }
  }

  // Every statement, prepared once for the life of the store.
  struct Sql {
    Statement Statements::*member;
    const char* text;
  };

  constexpr Sql kStatements[] = {
      {&Statements::begin, "BEGIN IMMEDIATE"},
      {&Statements::commit, "COMMIT"},
      {&Statements::account_by_user,
       "SELECT account, screen_name FROM accounts WHERE user_id = ?1"},
      {&Statements::account_by_name,
       "SELECT account, user_id FROM accounts WHERE screen_name = ?1"},
      {&Statements::release_name,
       "UPDATE accounts SET screen_name = NULL WHERE screen_name = ?1 AND account <> ?2"},
      {&Statements::set_name, "UPDATE accounts SET screen_name = ?2 WHERE account = ?1"},
      {&Statements::set_user, "UPDATE accounts SET user_id = ?2 WHERE account = ?1"},
      {&Statements::insert_account, "INSERT INTO accounts (screen_name, user_id) VALUES (?1, ?2)"},
      // Known members stay; unknown ones (NULL) are filled in; of counts,
      // the higher stays.
      {&Statements::upsert_post,
       "INSERT INTO posts (account, id, created_at, text, full_text, source, source_form,"
       " kind, reply_to, mentions, links, likes, reposts, lang, reposted)"
       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
       " ON CONFLICT (account, id) DO UPDATE SET"
       " created_at = coalesce(created_at, excluded.created_at),"
       " text = coalesce(text, excluded.text),"
       " full_text = coalesce(full_text, excluded.full_text),"
       " source = coalesce(source, excluded.source),"
       // The form goes with the source: the old row's, unless it had none.
       " source_form = CASE WHEN source IS NULL THEN excluded.source_form ELSE source_form END,"
       " kind = coalesce(kind, excluded.kind),"
       " reply_to = coalesce(reply_to, excluded.reply_to),"
       " mentions = coalesce(mentions, excluded.mentions),"
       " links = coalesce(links, excluded.links),"
       " likes = CASE WHEN likes IS NULL OR excluded.likes > likes"
       "   THEN excluded.likes ELSE likes END,"
       " reposts = CASE WHEN reposts IS NULL OR excluded.reposts > reposts"
       "   THEN excluded.reposts ELSE reposts END,"
       " lang = coalesce(lang, excluded.lang),"
       " reposted = coalesce(reposted, excluded.reposted)"},
      // Intervals of the form ?4 that overlap or touch [?2, ?3]; written so
      // that no arithmetic can overflow (low >= 1).
      {&Statements::touching,
       "SELECT min(low), max(high) FROM coverage"
       " WHERE account = ?1 AND form = ?4 AND low - 1 <= ?3 AND high >= ?2 - 1"},
      {&Statements::remove_touching,
       "DELETE FROM coverage WHERE account = ?1 AND form = ?4 AND low - 1 <= ?3 AND high >= ?2 - "
       "1"},
      {&Statements::insert_interval,
       "INSERT INTO coverage (account, form, low, high) VALUES (?1, ?4, ?2, ?3)"},
      {&Statements::intervals,
       "SELECT low, high FROM coverage WHERE account = ?1 AND form = ?2 ORDER BY high DESC"},
      {&Statements::newest_id, "SELECT max(id) FROM posts WHERE account = ?1"},
      {&Statements::count_from, "SELECT count(*) FROM posts WHERE account = ?1 AND id >= ?2"},
      {&Statements::newest,
       "SELECT created_at, id, source, source_form,"
       " CASE WHEN ?3 THEN coalesce(full_text, text) ELSE coalesce(text, full_text) END,"
       " kind, reply_to, mentions, links, likes, reposts, lang, reposted,"
       " (SELECT user_id FROM accounts WHERE account = ?1)"
       " FROM posts WHERE account = ?1 ORDER BY id DESC LIMIT ?2"},
  };
  auto statements = std::make_unique<Statements>();
  for (const Sql& sql : kStatements) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(db->get(), sql.text, -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr) != SQLITE_OK) {
      return std::unexpected(fail(reason(db->get())));
    }
    ((*statements).*sql.member).reset(prepared);
  }
  return PostStore(std::move(name), std::move(*db), std::move(statements));
}

PostStore::PostStore(std::string name, Database db, std::unique_ptr<Statements> statements)
    : name_(std::move(name)), db_(std::move(db)), statements_(std::move(statements)) {}
PostStore::PostStore(PostStore&&) noexcept = default;
PostStore& PostStore::operator=(PostStore&&) noexcept = default;
PostStore::~PostStore() = default;

Failure PostStore::failure(std::string_view what) const {
  std::string message = name_ + ": ";
  message += what;
  message += reason(db_.get());
  return Failure{Failure::Kind::kSystem, std::move(message)};
}

Result<std::optional<std::int64_t>> PostStore::accountOf(const AccountKey& key) {
  if (key.user_id != 0) {
    Use by_user(statements_->account_by_user.get());
    by_user.bind(1, key.user_id);
    int row = by_user.step();
    if (row == SQLITE_ROW) return std::optional<std::int64_t>(by_user.integer(0));
    if (row != SQLITE_DONE) return std::unexpected(failure(""));
  }
  Use use(statements_->account_by_name.get());
  use.bind(1, std::string_view(key.screen_name));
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
  const std::string_view name = key.screen_name;
  if (key.user_id != 0) {
    Use by_user(statements_->account_by_user.get());
    by_user.bind(1, key.user_id);
    int row = by_user.step();
    if (row == SQLITE_ROW) {
      std::int64_t account = by_user.integer(0);
      if (!name.empty() && sqlite3_stricmp(by_user.text(1).c_str(), key.screen_name.c_str())) {
        // Renamed: the name moves to this account.
        if (!Use(statements_->release_name.get()).bind(1, name).bind(2, account).run() ||
            !Use(statements_->set_name.get()).bind(1, account).bind(2, name).run()) {
          return std::unexpected(failure(""));
        }
      }
      return account;
    }
    if (row != SQLITE_DONE) return std::unexpected(failure(""));
  }
  {
    Use by_name(statements_->account_by_name.get());
    by_name.bind(1, name);
    int row = by_name.step();
    if (row == SQLITE_ROW) {
      std::int64_t account = by_name.integer(0);
      if (key.user_id == 0 || by_name.integer(1) == key.user_id) return account;
      if (by_name.null(1)) {
        if (!Use(statements_->set_user.get()).bind(1, account).bind(2, key.user_id).run()) {
          return std::unexpected(failure(""));
        }
        return account;
      }
      // The name now belongs to another user id: a new account takes it.
    } else if (row != SQLITE_DONE) {
      return std::unexpected(failure(""));
    }
  }
  if (key.user_id != 0 &&
      !Use(statements_->release_name.get()).bind(1, name).bind(2, std::int64_t{0}).run()) {
    return std::unexpected(failure(""));
  }
  Use insert(statements_->insert_account.get());
  insert.bind(1, name);
  if (key.user_id != 0) insert.bind(2, key.user_id);
  if (!insert.run()) return std::unexpected(failure(""));
  return sqlite3_last_insert_rowid(db_.get());
}

std::optional<Failure> PostStore::widenCoverage(std::int64_t account, bool full_text,
                                                std::int64_t low, std::int64_t high) {
  const std::int64_t form = full_text ? 1 : 0;
  {
    Use touching(statements_->touching.get());
    touching.bind(1, account).bind(2, low).bind(3, high).bind(4, form);
    if (touching.step() != SQLITE_ROW) return failure("");
    if (!touching.null(0)) {
      low = std::min(low, touching.integer(0));
      high = std::max(high, touching.integer(1));
    }
  }
  // Removing what touched the old bounds is enough: the merged interval
  // reaches no further than the intervals it merged.
  if (!Use(statements_->remove_touching.get())
           .bind(1, account)
           .bind(2, low)
           .bind(3, high)
           .bind(4, form)
           .run() ||
      !Use(statements_->insert_interval.get())
           .bind(1, account)
           .bind(2, low)
           .bind(3, high)
           .bind(4, form)
           .run()) {
    return failure("");
  }
  return std::nullopt;
}

std::optional<Failure> PostStore::addPage(const AccountKey& account,
                                          const std::vector<StoredPost>& posts,
                                          std::optional<PageSpan> span) {
  return addPosts(account, std::span<const StoredPost>(posts), false, span);
}

std::optional<Failure> PostStore::addPage(const AccountKey& account, std::span<const Tweet> tweets,
                                          bool full_text, std::optional<PageSpan> span) {
  return addPosts(account, tweets, full_text, span);
}

template <typename Post>
std::optional<Failure> PostStore::addPosts(const AccountKey& account, std::span<const Post> posts,
                                           bool full_text, std::optional<PageSpan> span) {
  constexpr std::string_view kNotStored = "posts not stored: ";
  if (account.screen_name.empty() && account.user_id == 0) {
    return Failure{Failure::Kind::kSystem, name_ + ": posts not stored: no account given"};
  }
  Transaction transaction(db_.get(), statements_->begin.get());
  if (!transaction.active()) return failure(kNotStored);

  Result<std::int64_t> key = resolveAccount(account);
  if (!key) return failure(kNotStored);
  // The lowest and highest ids of the posts in the span's range: only they
  // say what the service holds there.
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  std::int64_t highest = 0;
  for (const Post& each : posts) {
    const PostFields post = fieldsOf(each, full_text);
    if (post.id == 0) continue;
    if (span && post.id > span->since_id && (span->max_id == 0 || post.id <= span->max_id)) {
      lowest = std::min(lowest, post.id);
      highest = std::max(highest, post.id);
    }
    // Bound without copying: they outlive the use.
    const std::string mentions = jsonTexts(*post.mentions);
    const std::string links = jsonTexts(*post.links);
    Use upsert(statements_->upsert_post.get());
    upsert.bind(1, *key).bind(2, post.id).bind(3, post.created_at).bind(4, post.text);
    if (post.full_text) upsert.bind(5, *post.full_text);
    upsert.bind(6, post.source).bind(7, static_cast<std::int64_t>(post.source_form));
    if (post.kind) upsert.bind(8, static_cast<std::int64_t>(*post.kind));
    upsert.bind(9, post.reply_to).bind(10, mentions).bind(11, links);
    upsert.bind(12, post.likes).bind(13, post.reposts);
    upsert.bind(14, post.lang).bind(15, post.reposted);
    if (!upsert.run()) return failure(kNotStored);
  }
  if (span) {
    bool have_posts = highest != 0;
    std::optional<std::int64_t> high = span->max_id != 0 ? std::optional(span->max_id)
                                       : have_posts      ? std::optional(highest)
                                                         : std::nullopt;
    std::optional<std::int64_t> low = span->reached_since ? std::optional(span->since_id + 1)
                                      : have_posts        ? std::optional(lowest)
                                                          : std::nullopt;
    if (low && high && *low >= 1 && *low <= *high &&
        widenCoverage(*key, span->full_text, *low, *high)) {
      return failure(kNotStored);
    }
  }
  if (!transaction.commit(statements_->commit.get())) return failure(kNotStored);
  return std::nullopt;
}

Result<std::optional<std::int64_t>> PostStore::newestId(const AccountKey& key) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account || !*account) return account;
  Use use(statements_->newest_id.get());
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
  Use use(statements_->account_by_name.get());
  use.bind(1, std::string_view(key.screen_name));
  int row = use.step();
  if (row == SQLITE_DONE) return std::int64_t{0};
  if (row != SQLITE_ROW) return std::unexpected(failure(""));
  return use.integer(1);
}

Result<std::vector<PostStore::Interval>> PostStore::coverage(const AccountKey& key,
                                                             bool full_text) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::vector<Interval>();
  return intervalsOf(**account, full_text);
}

Result<std::vector<PostStore::Interval>> PostStore::intervalsOf(std::int64_t account,
                                                                bool full_text) {
  std::vector<Interval> intervals;
  Use use(statements_->intervals.get());
  use.bind(1, account).bind(2, std::int64_t{full_text});
  int row;
  while ((row = use.step()) == SQLITE_ROW) intervals.push_back({use.integer(0), use.integer(1)});
  if (row != SQLITE_DONE) return std::unexpected(failure(""));
  return intervals;
}

Result<FetchPlan> PostStore::plan(const AccountKey& key, std::size_t depth, bool full_text) {
  Result<std::optional<std::int64_t>> known = accountOf(key);
  if (!known) return std::unexpected(known.error());
  FetchPlan plan;
  if (!*known) return plan;
  std::int64_t account = **known;
  Result<std::vector<Interval>> intervals = intervalsOf(account, full_text);
  if (!intervals) return std::unexpected(intervals.error());
  if (intervals->empty()) return plan;
  plan.newer.since_id = intervals->front().high;
  for (std::size_t i = 0; i < intervals->size(); ++i) {
    const Interval& interval = (*intervals)[i];
    Use count(statements_->count_from.get());
    count.bind(1, account).bind(2, interval.low);
    if (count.step() != SQLITE_ROW) return std::unexpected(failure(""));
    // The newest `depth` posts lie above this interval's bottom: the gaps
    // below do not matter to them.
    if (static_cast<std::uint64_t>(count.integer(0)) >= depth) break;
    if (i + 1 < intervals->size()) {
      plan.gaps.push_back({.since_id = (*intervals)[i + 1].high, .max_id = interval.low - 1});
    } else if (interval.low > 1) {
      plan.gaps.push_back({.since_id = 0, .max_id = interval.low - 1});
    }
  }
  return plan;
}

Result<std::vector<Tweet>> PostStore::newest(const AccountKey& key, std::size_t n, bool full_text) {
  Result<std::optional<std::int64_t>> account = accountOf(key);
  if (!account) return std::unexpected(account.error());
  std::vector<Tweet> tweets;
  if (!*account || n == 0) return tweets;
  Use use(statements_->newest.get());
  constexpr auto kMost = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  use.bind(1, **account)
      .bind(2, static_cast<std::int64_t>(std::min(n, kMost)))
      .bind(3, std::int64_t{full_text});
  int row;
  while ((row = use.step()) == SQLITE_ROW) {
    Tweet& tweet =
        tweets.emplace_back(Tweet{.created_at = use.text(0),
                                  .id = use.integer(1),
                                  .source = use.text(2),
                                  .text = use.text(4),
                                  .source_form = sourceForm(use.integer(3)),
                                  .reply_to = use.text(6),
                                  .mentions = textsOfJson(statements_->lists, use.view(7)),
                                  .links = textsOfJson(statements_->lists, use.view(8)),
                                  .likes = use.optionalInteger(9),
                                  .reposts = use.optionalInteger(10),
                                  .lang = use.text(11),
                                  .reposted = use.text(12),
                                  .user_id = use.integer(13)});
    tweet.time = createdAtTime(tweet.created_at);
    if (std::optional<PostKind> kind = storedKind(use.optionalInteger(5))) {
      tweet.kind = *kind;
    } else {
      // Stored before kinds were: told from the text, as an archive's are.
      tweet.kind = tweet.text.starts_with("RT @") ? PostKind::kRetweet : PostKind::kOriginal;
    }
    if (tweet.kind == PostKind::kRetweet && tweet.reposted.empty()) {
      tweet.reposted.assign(repostedName(tweet.text));
    }
  }
  if (row != SQLITE_DONE) return std::unexpected(failure(""));
  return tweets;
}

}  // namespace flockscope
