// The one LMDB environment of a run folder: the store, and the allocator's set that the chip's readers check against.
// The chip itself is not in it: a commit makes the store durable, and the chip keeps its writes whatever a commit does.
//
// It outlives the process, not the machine: nothing is synced. A failure of LMDB ends the process, which leaves the
// last commit in place and acknowledges nothing after it.
#pragma once

#include <lmdb.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "standin/common/run_folder.h"

namespace standin {

enum class table { store_records, store_names, chip_allocations };

class database {
public:
    enum class access { read, write };
    struct row {
        bytes key;
        bytes value;
    };

    // Anything at the store's name counts, so that opening it says what is wrong there.
    static bool exists(const held_folder& folder);
    // Nothing at the store's name, or a plain file of no bytes: LMDB would make a new store there.
    static bool is_new(const held_folder& folder);
    // Ends the process with the line of a store that is lost while what it kept is still there.
    [[noreturn]] static void refuse_lost(const held_folder& folder, const std::string& reason);
    // Leaves the old store as it was when the empty one cannot be made.
    static void replace_with_empty(const held_folder& folder);

    // A process may open a folder's database only once at a time. A reader sees one commit for as long as it lives.
    database(const held_folder& folder, access access);
    // Opens and checks the folder first.
    database(const std::string& folder, access access);
    ~database();
    database(const database&) = delete;
    database& operator=(const database&) = delete;

    // What is handed out is valid until the next change or commit.
    std::optional<bytes> get(table in, bytes key);
    // The first row whose key is not before `key`, or is after it.
    std::optional<row> at_or_after(table in, bytes key);
    std::optional<row> after(table in, bytes key);
    // The visitor must not use the same table.
    void for_each(table in, bytes prefix, const std::function<void(const row&)>& visit);

    // Both give the size of the value that was there before, if one was.
    std::optional<size_t> put(table in, bytes key, bytes value);
    std::optional<size_t> erase(table in, bytes key);
    void erase_all(table in, bytes prefix = {});

    // Everything since the last commit is one transaction.
    void commit();

private:
    static constexpr size_t table_count = 3;

    MDB_txn* transaction();
    MDB_cursor* cursor(table in);
    std::optional<row> move(table in, bytes key, MDB_cursor_op how);
    void close_cursors();

    unsigned transaction_flags_;
    MDB_env* environment_ = nullptr;
    MDB_txn* transaction_ = nullptr;
    std::array<MDB_dbi, table_count> tables_{};
    std::array<MDB_cursor*, table_count> cursors_{};
};

inline bool starts_with(bytes key, bytes prefix) {
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Ends the process with one line that says why the store failed.
[[noreturn]] void store_failed(const char* step, const char* reason);

}  // namespace standin
