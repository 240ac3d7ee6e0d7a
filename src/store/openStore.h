// Opening a store's file: made when missing, refused when it is not a store
// of this program, in WAL mode, and upgraded to this build's layout.
#ifndef FLOCKSCOPE_STORE_OPEN_STORE_H_
#define FLOCKSCOPE_STORE_OPEN_STORE_H_

#include <filesystem>

#include "base/failure.h"
#include "store/sqlite.h"

namespace flockscope {

// How long a write waits for another run's transaction before it fails.
inline constexpr int kBusyTimeoutMs = 10'000;

// Whether a store's file may be created.
enum class OpenMode {
  kCreate,    // a file that does not exist becomes a new store
  kExisting,  // a file that does not exist fails: "FILE: no such store"
};

// A connection to the store in `file`, as PostStore::open describes it:
// a kSystem failure "FILE: reason" otherwise, `*refused` (when given)
// saying whether the file is no store of this program.
Result<SqliteDatabase> openStoreDatabase(const std::filesystem::path& file, OpenMode mode,
                                         bool* refused);

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_OPEN_STORE_H_
