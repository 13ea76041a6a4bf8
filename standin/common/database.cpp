#include "standin/common/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "standin/common/descriptors.h"
#include "standin/common/lmdb_pages.h"

namespace standin {

namespace {

// Address space only; the file grows with what is stored.
constexpr size_t map_size = size_t{16} << 30;

constexpr const char* store_file = "switch.mdb";
// LMDB's name for it, beside the store.
constexpr const char* lock_file = "switch.mdb-lock";
// Where an empty store is made before it takes the store's place.
constexpr const char* new_store_file = "switch.mdb.new";
constexpr const char* new_lock_file = "switch.mdb.new-lock";

void check(const char* step, int status) {
    if (status != MDB_SUCCESS) store_failed(step, mdb_strerror(status));
}

MDB_val value_of(bytes data) { return {data.size(), const_cast<uint8_t*>(data.data())}; }
bytes bytes_in(const MDB_val& value) { return {static_cast<const uint8_t*>(value.mv_data), value.mv_size}; }

constexpr const char* empty_store_remedy = " (TARVIK_RESTART=stateless replaces it with an empty one)";

// The remedy comes last; an empty store only helps where the store itself is at fault.
[[noreturn]] void cannot_open(const std::string& file, const std::string& reason, const std::string& remedy) {
    std::fprintf(stderr, "%s: cannot open the store '%s': %s%s\n", program_invocation_short_name, file.c_str(),
                 reason.c_str(), remedy.c_str());
    std::exit(EXIT_FAILURE);
}

bool is_the_stores_fault(int lmdb_status) {
    return lmdb_status == MDB_INVALID || lmdb_status == MDB_VERSION_MISMATCH || lmdb_status == MDB_CORRUPTED;
}

// LMDB maps the file and trusts its headers: a store cut short would end the process with SIGBUS.
void check_not_damaged(const std::string& shown, int file) {
    if (const std::string damage = lmdb_file_damage(file); !damage.empty())
        cannot_open(shown, "it is damaged: " + damage, empty_store_remedy);
}

// What to do about a name of the store's that holds no plain file. No store is there, and its own file or an empty
// one can take the place; the lock file holds nothing of the store's, and LMDB makes it anew.
std::string remedy_for_no_file(const char* name) {
    return name == store_file ? " (replace it with the store's file, or TARVIK_RESTART=stateless replaces it with an "
                                "empty one)"
                              : " (remove it: it holds no record, and is made anew)";
}

// LMDB opens its files by name and follows a link there. Each must be a plain file of the folder's own, made here
// if missing. The descriptors close before LMDB opens the files: closing any descriptor of a file would drop the
// locks that LMDB then holds on it.
void check_files(const held_folder& folder, database::access access) {
    for (const char* name : {store_file, lock_file}) {
        const int flags = name == store_file && access == database::access::read ? O_RDONLY : O_RDWR | O_CREAT;
        const int file = openat(folder.descriptor(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat found {};
        const bool is_plain = file >= 0 && fstat(file, &found) == 0 && S_ISREG(found.st_mode);
        const int error = errno;
        const std::string shown = folder.path() + '/' + name;
        if (is_plain && name == store_file) check_not_damaged(shown, file);
        if (file >= 0) close(file);
        if (is_plain) continue;
        if (file >= 0 || error == EISDIR) cannot_open(shown, "it is not a file", remedy_for_no_file(name));
        if (error == ELOOP) cannot_open(shown, "it is a link", remedy_for_no_file(name));
        cannot_open(shown, std::strerror(error), remedy_for_error(error));
    }
}

}  // namespace

void store_failed(const char* step, const char* reason) {
    std::fprintf(stderr, "%s: cannot %s the store: %s\n", program_invocation_short_name, step, reason);
    std::exit(EXIT_FAILURE);
}

bool database::exists(const held_folder& folder) {
    struct stat found {};
    return fstatat(folder.descriptor(), store_file, &found, AT_SYMLINK_NOFOLLOW) == 0;
}

// The new store is made aside and renamed over the old one only once LMDB has made it, so that a store that cannot
// be made leaves the old one as it was. Whatever lies at the aside names is left over, and goes first.
void database::replace_with_empty(const held_folder& folder) {
    const auto remove_aside = [&] {
        for (const char* name : {new_store_file, new_lock_file}) unlinkat(folder.descriptor(), name, 0);
    };
    remove_aside();
    MDB_env* made = nullptr;
    check("open", mdb_env_create(&made));
    const int opened = mdb_env_open(made, folder.path_of(new_store_file).c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0600);
    mdb_env_close(made);
    const bool is_in_place =
        opened == MDB_SUCCESS && renameat(folder.descriptor(), new_store_file, folder.descriptor(), store_file) == 0;
    // LMDB's statuses of the system's errors are their numbers.
    const int error = opened == MDB_SUCCESS ? errno : opened;
    remove_aside();
    if (!is_in_place) cannot_open(folder.path() + '/' + new_store_file, mdb_strerror(error), remedy_for_error(error));
    unlinkat(folder.descriptor(), lock_file, 0);
}

bool database::is_new(const held_folder& folder) {
    struct stat found {};
    if (fstatat(folder.descriptor(), store_file, &found, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISREG(found.st_mode) && found.st_size == 0;
}

void database::refuse_lost(const held_folder& folder, const std::string& reason) {
    cannot_open(folder.path() + '/' + store_file, reason, " (TARVIK_RESTART=stateless empties the chip too)");
}

database::database(const std::string& folder, access access) : database(held_folder::open(folder), access) {}

database::database(const held_folder& folder, access access)
    : transaction_flags_(access == access::read ? MDB_RDONLY : 0) {
    static constexpr std::array<const char*, table_count> names{"records", "names", "allocations"};
    if (!folder.objection().empty()) cannot_open(folder.path() + '/' + store_file, folder.objection(), "");
    check_files(folder, access);
    check("open", mdb_env_create(&environment_));
    check("open", mdb_env_set_maxdbs(environment_, table_count));
    check("open", mdb_env_set_mapsize(environment_, map_size));
    const int opened = mdb_env_open(environment_, folder.path_of(store_file).c_str(),
                                    transaction_flags_ | MDB_NOSUBDIR | MDB_NOSYNC, 0600);
    if (opened != MDB_SUCCESS)
        cannot_open(folder.path() + '/' + store_file, mdb_strerror(opened),
                    is_the_stores_fault(opened) ? empty_store_remedy : remedy_for_error(opened));
    // A reader that was killed would keep old pages from being used again.
    mdb_reader_check(environment_, nullptr);

    for (size_t i = 0; i < table_count; ++i) {
        check("open", mdb_dbi_open(transaction(), names[i], access == access::read ? 0 : MDB_CREATE, &tables_[i]));
    }
    commit();
}

database::~database() {
    close_cursors();
    if (transaction_) mdb_txn_abort(transaction_);
    mdb_env_close(environment_);
}

MDB_txn* database::transaction() {
    if (!transaction_) check("use", mdb_txn_begin(environment_, nullptr, transaction_flags_, &transaction_));
    return transaction_;
}

MDB_cursor* database::cursor(table in) {
    const auto i = static_cast<size_t>(in);
    if (!cursors_[i]) check("read", mdb_cursor_open(transaction(), tables_[i], &cursors_[i]));
    return cursors_[i];
}

void database::close_cursors() {
    for (MDB_cursor*& cursor : cursors_) {
        if (cursor) mdb_cursor_close(std::exchange(cursor, nullptr));
    }
}

void database::commit() {
    close_cursors();
    if (transaction_) check("commit", mdb_txn_commit(std::exchange(transaction_, nullptr)));
}

std::optional<database::row> database::move(table in, bytes key, MDB_cursor_op how) {
    MDB_val found_key = value_of(key);
    MDB_val found_value{};
    const int status = mdb_cursor_get(cursor(in), &found_key, &found_value, how);
    if (status == MDB_NOTFOUND) return std::nullopt;
    check("read", status);
    return row{bytes_in(found_key), bytes_in(found_value)};
}

std::optional<bytes> database::get(table in, bytes key) {
    const auto found = move(in, key, MDB_SET_KEY);
    return found ? std::optional(found->value) : std::nullopt;
}

std::optional<database::row> database::at_or_after(table in, bytes key) {
    return move(in, key, key.empty() ? MDB_FIRST : MDB_SET_RANGE);
}

std::optional<database::row> database::after(table in, bytes key) {
    const auto found = at_or_after(in, key);
    return found && found->key.size() == key.size() && starts_with(found->key, key) ? move(in, {}, MDB_NEXT) : found;
}

void database::for_each(table in, bytes prefix, const std::function<void(const row&)>& visit) {
    for (auto found = at_or_after(in, prefix); found && starts_with(found->key, prefix);
         found = move(in, {}, MDB_NEXT)) {
        visit(*found);
    }
}

std::optional<size_t> database::put(table in, bytes key, bytes value) {
    MDB_val new_key = value_of(key);
    MDB_val new_value = value_of(value);
    MDB_val old_value = new_value;
    const int status = mdb_cursor_put(cursor(in), &new_key, &old_value, MDB_NOOVERWRITE);
    if (status != MDB_KEYEXIST) {
        check("write", status);
        return std::nullopt;
    }
    // Every join stores its DI again. Leaving an equal value alone keeps its page out of the commit.
    if (old_value.mv_size != value.size() || !starts_with(bytes_in(old_value), value)) {
        check("write", mdb_cursor_put(cursor(in), &new_key, &new_value, 0));
    }
    return old_value.mv_size;
}

std::optional<size_t> database::erase(table in, bytes key) {
    const auto old_value = get(in, key);
    if (!old_value) return std::nullopt;
    check("write", mdb_cursor_del(cursor(in), 0));
    return old_value->size();
}

void database::erase_all(table in, bytes prefix) {
    for (auto found = at_or_after(in, prefix); found && starts_with(found->key, prefix);
         found = at_or_after(in, prefix)) {
        check("write", mdb_cursor_del(cursor(in), 0));
    }
}

}  // namespace standin
