#include "store/openStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "store/schema.h"

namespace flockscope {
namespace {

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

// The URI of `file` opened as a file that nothing changes, its path's
// special characters escaped.
std::string immutableUri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (char c : std::filesystem::absolute(file).string()) {
    if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21) {
      appendPercentEncoded(uri, static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// A connection to `file`, or the reason there is none. `immutable`: read
// only, as a file that nothing changes (no locks, no WAL index).
Result<SqliteDatabase> connect(const std::filesystem::path& file, bool immutable) {
  const std::string name = immutable ? immutableUri(file) : file.string();
  const int flags = immutable ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  sqlite3* raw = nullptr;
  int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  SqliteDatabase db(raw);
  if (opened != SQLITE_OK) {
    return std::unexpected(
        Failure{Failure::Kind::kSystem, db ? failureReason(db.get()) : sqlite3_errstr(opened)});
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Data, never code: nothing the file holds runs. The file is checkpointed
  // on close only once it is known to be a store.
  for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                               {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                               {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                               {SQLITE_DBCONFIG_DEFENSIVE, 1},
                               {SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1}}) {
    if (sqlite3_db_config(db.get(), option, value, nullptr) != SQLITE_OK) {
      return std::unexpected(Failure{Failure::Kind::kSystem, failureReason(db.get())});
    }
  }
  if (!execSql(db.get(), "PRAGMA trusted_schema = OFF")) {
    return std::unexpected(Failure{Failure::Kind::kSystem, failureReason(db.get())});
  }
  return db;
}

// One opening of a store's file, step by step: each step's failure is the
// failure of the whole.
class Opening {
 public:
  Opening(const std::filesystem::path& file, bool* refused)
      : file_(file), name_(file.string()), refused_(refused) {
    log_ += "-wal";
    if (refused_ != nullptr) *refused_ = false;
  }

  // The connection, once every step has succeeded.
  Result<SqliteDatabase> run(OpenMode mode);

 private:
  Failure fail(std::string why) const {
    return Failure{Failure::Kind::kSystem, name_ + ": " + std::move(why)};
  }
  Failure refuse(std::string why);
  std::optional<Failure> createIfAllowed(OpenMode mode) const;
  std::optional<Failure> readContents();
  std::optional<Failure> refuseAnotherFile();
  std::optional<Failure> keepWriteAheadLog();
  std::optional<Failure> upgrade();

  const std::filesystem::path file_;
  std::filesystem::path log_ = file_;
  const std::string name_;  // the file as given, for messages
  bool* refused_;
  SqliteDatabase db_;
  StoreContents contents_;
  bool immutable_ = false;
};

Result<SqliteDatabase> Opening::run(OpenMode mode) {
  if (std::optional<Failure> failed = createIfAllowed(mode)) return std::unexpected(*failed);
  Result<SqliteDatabase> db = connect(file_, false);
  if (!db) return std::unexpected(fail(db.error().message));
  db_ = std::move(*db);
  for (auto step : {&Opening::readContents, &Opening::refuseAnotherFile,
                    &Opening::keepWriteAheadLog, &Opening::upgrade}) {
    if (std::optional<Failure> failed = (this->*step)()) return std::unexpected(*failed);
  }
  return std::move(db_);
}

// A connection to a refused file is closed without a checkpoint, unless its
// log holds nothing (it was made by this read): then closing removes the
// log and its index, and writes nothing to the file.
Failure Opening::refuse(std::string why) {
  if (refused_ != nullptr) *refused_ = true;
  std::error_code error;
  if (db_ && std::filesystem::file_size(log_, error) == 0 && !error) {
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  }
  return fail(std::move(why));
}

std::optional<Failure> Opening::createIfAllowed(OpenMode mode) const {
  if (mode == OpenMode::kExisting) {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
      return fail(error ? "cannot be read: " + error.message() : "no such store");
    }
    return std::nullopt;
  }
  // Created here rather than by SQLite, so that its mode is 0600 from the
  // start; SQLite gives the -wal and -shm files the same mode.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return fail(std::string("cannot create: ") + std::strerror(errno));
  }
  return std::nullopt;
}

// Only reads until the file is known to be a store or empty: a file that is
// refused stays as it was.
std::optional<Failure> Opening::readContents() {
  std::optional<StoreContents> contents =
      whileBusy(db_.get(), [&] { return readStoreContents(db_.get()); });
  int error = sqlite3_errcode(db_.get());
  if (!contents && sqlite3_db_readonly(db_.get(), "main") == 1 &&
      (error == SQLITE_READONLY || error == SQLITE_CANTOPEN)) {
    // A store that cannot be written in a directory that cannot be written
    // either: SQLite cannot make the WAL index there, so the store is read
    // as a file that does not change, and its writes fail. A log that a
    // killed run left beside it holds pages that such a read would miss.
    std::error_code ignored;
    std::uintmax_t logged = std::filesystem::file_size(log_, ignored);
    if (!ignored && logged > 0) {
      return fail("cannot be read: its write-ahead log " + log_.string() +
                  " holds pages not yet in it, and the directory cannot be written");
    }
    Result<SqliteDatabase> db = connect(file_, true);
    if (!db) return fail(db.error().message);
    db_ = std::move(*db);
    contents = readStoreContents(db_.get());
    immutable_ = true;
  }
  if (!contents) {
    if (sqlite3_errcode(db_.get()) == SQLITE_NOTADB) return refuse(failureReason(db_.get()));
    return fail(failureReason(db_.get()));
  }
  contents_ = std::move(*contents);
  return std::nullopt;
}

// Refuses a file that holds anything but a store of a version this build
// knows, with exactly that version's schema (or nothing at all).
std::optional<Failure> Opening::refuseAnotherFile() {
  if (contents_.application_id == kPostStoreApplicationId) {
    if (contents_.version > kPostStoreVersion) {
      return refuse("store version " + std::to_string(contents_.version) +
                    " is newer than this program knows (" + std::to_string(kPostStoreVersion) +
                    ")");
    }
    if (!holdsStoreSchema(contents_)) return refuse("not a store of this program");
  } else if (contents_.application_id != 0 || !contents_.schema.empty()) {
    return refuse("not a post store: a database of another program");
  }
  // A store: its log may be checkpointed into it from now on.
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return std::nullopt;
}

std::optional<Failure> Opening::keepWriteAheadLog() {
  if (immutable_) return std::nullopt;
  std::optional<std::vector<std::string>> journal = whileBusy(
      db_.get(), [&] { return firstColumnTexts(db_.get(), "PRAGMA journal_mode = WAL"); });
  if (!journal) return fail(failureReason(db_.get()));
  if (journal->size() != 1 || journal->front() != "wal") {
    return fail("cannot keep a write-ahead log (journal mode " +
                (journal->empty() ? std::string("unknown") : journal->front()) + ")");
  }
  if (!execSql(db_.get(), "PRAGMA synchronous = FULL")) return fail(failureReason(db_.get()));
  return std::nullopt;
}

// Makes an empty file a new store, or upgrades a store of an older version,
// in one transaction.
std::optional<Failure> Opening::upgrade() {
  if (contents_.version >= kPostStoreVersion) return std::nullopt;
  if (immutable_) {
    return fail("store version " + std::to_string(contents_.version) +
                " cannot be upgraded: the file cannot be written");
  }
  const std::string failed_to =
      contents_.application_id == 0 ? "cannot create the store: " : "cannot upgrade the store: ";
  // Another run may be creating or upgrading it too: look again inside the
  // write lock.
  Transaction transaction(db_.get(), nullptr);
  std::optional<StoreContents> now =
      transaction.active() ? readStoreContents(db_.get()) : std::nullopt;
  bool done = false;
  if (now && holdsStoreSchema(*now)) {
    done = now->version == kPostStoreVersion || upgradeStore(db_.get(), now->version);
  } else if (now && now->application_id == 0 && now->schema.empty()) {
    done = execSql(db_.get(), newStoreSql().c_str());
  } else if (now) {
    return refuse("not a store of this program");
  }
  if (done && transaction.commit()) return std::nullopt;
  return fail(failed_to + failureReason(db_.get()));
}

}  // namespace

Result<SqliteDatabase> openStoreDatabase(const std::filesystem::path& file, OpenMode mode,
                                         bool* refused) {
  return Opening(file, refused).run(mode);
}

}  // namespace flockscope
