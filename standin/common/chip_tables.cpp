// The chip's two files.
//
//   chip.routes  := magic:16 table:u64 leaving:u64 moved:u64 0:24 slot...
//   table        := slot_count:u32 first_slot:u32     a table of slots from `first_slot`; `leaving` 0 for none
//   slot         := state:u8 key:13 0:2 attributes:u64          state: 0 empty, 1 used, 2 deleted
//   attributes   := vpn_id:u32 index:u32, one word
//   chip.indices := magic:16 0:48 ports:bitmap[65536] head[2 + 131072] members
//   head         := programmed:1 are_modules:1 count:30 start:u32, one word; the members are u32 words from `start`
//
// The routes are an open-addressed hash table, as a hardware table is: it stays where it is. When it runs full of
// routes or deleted slots, or has few routes left, a table of the right size is made beside it and the routes move
// over a few slots with each write, so that no write waits for the whole table; meanwhile a look-up tries both. A
// growing table reserves the next one, and touches its pages, a little at a time before the move. The space of the
// table the routes left is given back. Every part of the file is reserved before it is mapped, so a full file
// system ends the process with a line, never with a fault.
//
// Each write is one store that a reader or a later open sees whole: a slot's key and attributes go in before its
// state, an index's members go where nothing points yet before one store of its head makes them the index's, and a
// route is copied into the new table before it is deleted from the one it leaves. So a process killed between two
// stores leaves every route and every index as it was before the write or after it; the next writer's open deletes a
// route that a kill left in both tables. Left-over members are garbage that a rebuild drops: it writes a whole new
// `chip.indices` beside the old and renames it over, so a reader that has the old one open goes on reading what was.
//
// A reader sees one moment of both files. Two locks of bytes of `chip.routes` keep it to a time when the writer is
// between two changes: the writer holds the second from its first change until what it changed is committed, and a
// reader takes the first before it waits for the second, so that a busy writer cannot take the second back before
// the reader has had its turn.

#include "standin/common/chip_tables.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/mfib.h"
#include "standin/common/descriptors.h"
#include "tarvik_wire/big_endian.h"

namespace standin {

namespace {

constexpr const char* routes_file = "chip.routes";
constexpr const char* indices_file = "chip.indices";
constexpr const char* new_suffix = ".new";

constexpr size_t magic_size = 16;
constexpr char routes_magic[magic_size] = "tarvik routes 1";
constexpr char indices_magic[magic_size] = "tarvik indices1";
constexpr size_t header_size = 64;

enum slot_state : uint8_t { EMPTY = 0, USED = 1, DELETED = 2 };
enum slot_offset : size_t { STATE = 0, KEY = 1, ATTRIBUTES = 16 };
constexpr size_t slot_size = 24;
enum routes_header_offset : size_t {
    TABLE = magic_size,
    LEAVING = TABLE + 8,
    MOVED = LEAVING + 8,
    // Odd while a writer changes the chip without keeping readers out; each such stretch adds two.
    UNGUARDED = MOVED + 8
};
constexpr size_t fewest_slots = 1024;
constexpr size_t most_slots = size_t{1} << 31;
// Address space only: the tables are made in it without a new mapping.
constexpr size_t routes_reserve = size_t{64} << 30;
// A table takes new routes until this share of it is used or deleted, so that every probe meets an empty slot soon.
constexpr size_t fullest_quarters = 3;
// A table of more than the fewest slots moves to a smaller one when fewer than this share of its slots are used.
constexpr size_t emptiest_eighths = 1;
// Routes moved and slots looked at with each write at the least. More are when the new table would otherwise fill up
// first.
constexpr size_t fewest_moves = 2;
constexpr size_t fewest_scans = 64;
// A growing table reserves the one it will move to once this share of it is used or deleted.
constexpr size_t preparing_eighths = 5;
constexpr size_t page_bytes = 4096;

constexpr size_t port_count = size_t{1} << 16;
constexpr size_t ports_at = header_size;
constexpr size_t heads_at = ports_at + port_count / 8;
constexpr size_t head_count = 2 + multicast_index_limit;
constexpr size_t members_at = (heads_at + head_count * sizeof(uint64_t) + 63) / 64 * 64;
constexpr size_t fewest_member_words = 16384;
// Address space only: the members grow into it without a new mapping.
constexpr size_t indices_reserve = size_t{4} << 30;

constexpr uint64_t programmed_bit = uint64_t{1} << 63;
constexpr uint64_t modules_bit = uint64_t{1} << 62;
constexpr uint32_t count_limit = (uint32_t{1} << 30) - 1;

// The bytes of `chip.routes` that its readers and its writer lock.
constexpr off_t turn_byte = 0;
constexpr off_t moment_byte = 1;
// tarvikctl never waits without a limit, and a bundle or a restart takes far less.
constexpr auto longest_wait_for_writer = std::chrono::seconds(30);
constexpr auto writer_poll = std::chrono::milliseconds(1);
// A copy of a million routes takes a fraction of this: a reader that holds the writer out longer is stopped or stuck,
// and the writer goes on without it rather than stall the forwarding.
constexpr auto longest_wait_for_reader = std::chrono::seconds(2);
constexpr auto reader_poll = std::chrono::microseconds(200);

constexpr size_t no_slot = SIZE_MAX;

// Key sizes in the key layout.
//   key := context:be16 bd:be16 is_mac:u8 (group:be32 source:be32 | mac:6 0:2)
enum key_offset : size_t { CONTEXT = 0, BD = 2, IS_MAC = 4, ADDRESS = 5, SOURCE = 9 };

// A reader in the process that writes the chip looks between two of its own changes; a lock would only hold it up.
int writers_in_this_process = 0;

constexpr const char* empty_chip_remedy = " (TARVIK_RESTART=stateless replaces it with an empty one)";
// A file that is not the chip's, a FIFO say, never held it: an empty chip would empty the sound store too.
constexpr const char* no_file_remedy = " (replace it with the chip's file)";

// The remedy comes last: an empty chip only where the file is damaged.
[[noreturn]] void unusable(const std::string& file, const std::string& reason,
                           const std::string& remedy = empty_chip_remedy) {
    std::fprintf(stderr, "%s: cannot open the chip '%s': %s%s\n", program_invocation_short_name, file.c_str(),
                 reason.c_str(), remedy.c_str());
    std::exit(EXIT_FAILURE);
}

[[noreturn]] void unusable_for_error(const std::string& file, int error) {
    unusable(file, std::strerror(error), remedy_for_error(error));
}

// For what no stateless start mends: a file system that is full, a writer that does not let go.
[[noreturn]] void cannot_use(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "%s: cannot use the chip '%s': %s\n", program_invocation_short_name, file.c_str(),
                 reason.c_str());
    std::exit(EXIT_FAILURE);
}

std::string reservation_failure(int error) {
    return std::string("there is no room for it to grow: ") + std::strerror(error) +
           (error == ENOSPC || error == EFBIG ? " (free some space there, or raise the file size limit)" : "");
}

uint64_t load_word(const uint8_t* at) {
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(at), __ATOMIC_ACQUIRE);
}
void store_word(uint8_t* at, uint64_t word) {
    __atomic_store_n(reinterpret_cast<uint64_t*>(at), word, __ATOMIC_RELEASE);
}
uint8_t load_byte(const uint8_t* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }
void store_byte(uint8_t* at, uint8_t value) { __atomic_store_n(at, value, __ATOMIC_RELEASE); }

uint64_t attributes_word(const route_attributes& attributes) {
    return attributes.vpn_id | uint64_t{attributes.index} << 32;
}
route_attributes attributes_of(uint64_t word) {
    return {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32)};
}

uint64_t head_word(bool are_modules, size_t count, size_t start) {
    return programmed_bit | (are_modules ? modules_bit : 0) | uint64_t{count} << 32 | start;
}
size_t count_of(uint64_t head) { return (head >> 32) & count_limit; }
size_t start_of(uint64_t head) { return static_cast<uint32_t>(head); }

size_t head_place(uint32_t index) {
    if (index == router_port_index) return 0;
    if (index == null_index) return 1;
    return 2 + (index - IPMC_INDEX_BASE);
}
uint32_t index_at(size_t place) {
    return place == 0 ? router_port_index : place == 1 ? null_index : IPMC_INDEX_BASE + uint32_t(place - 2);
}

size_t hash_of(bytes key) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const uint8_t byte : key) hash = (hash ^ byte) * 0x100000001b3;
    return hash ^ (hash >> 29);
}

// An open file description's lock of one byte: it ends with the descriptor, however the process ends.
bool lock_byte(int file, off_t byte, short type, bool waits) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (fcntl(file, waits ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

// One file of the folder, mapped shared, with room to grow in place up to what was reserved.
class file_mapping {
public:
    file_mapping(int descriptor, size_t size, size_t reserve, bool writable) : descriptor_(descriptor), size_(size) {
        length_ = std::max(size, reserve);
        void* const at = mmap(nullptr, length_, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                              MAP_SHARED | MAP_NORESERVE, descriptor, 0);
        if (at != MAP_FAILED) base_ = static_cast<uint8_t*>(at);
    }
    ~file_mapping() {
        if (base_) munmap(base_, length_);
        close(descriptor_);
    }
    file_mapping(const file_mapping&) = delete;
    file_mapping& operator=(const file_mapping&) = delete;

    bool is_mapped() const { return base_ != nullptr; }
    int descriptor() const { return descriptor_; }
    uint8_t* at(size_t offset) const { return base_ + offset; }
    size_t size() const { return size_; }
    // Zeroes and reserves the bytes, growing the file to hold them: a store into them never finds the file system
    // full. Gives an errno value, or 0.
    int reserve(size_t offset, size_t length) {
        if (offset + length > length_) return EFBIG;
        if (offset < size_) {
            const size_t inside = std::min(length, size_ - offset);
            if (!give_back(offset, inside)) std::memset(at(offset), 0, inside);
        }
        if (const int error = posix_fallocate(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length)))
            return error;
        size_ = std::max(size_, offset + length);
        return 0;
    }
    // The bytes read as zeros after, and take no space.
    bool give_back(size_t offset, size_t length) {
        return length == 0 || fallocate(descriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                        static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
    }
    void shrink_to(size_t size) {
        if (size < size_ && ftruncate(descriptor_, static_cast<off_t>(size)) == 0) size_ = size;
    }
    // A reader learns how far another process has grown the file.
    void learn_size() {
        struct stat found {};
        if (fstat(descriptor_, &found) == 0) size_ = std::min(length_, static_cast<size_t>(found.st_size));
    }

private:
    int descriptor_;
    size_t size_;
    size_t length_ = 0;
    uint8_t* base_ = nullptr;
};

namespace {

std::string shown(const std::string& folder, const char* name) { return folder + '/' + name; }

// A plain file of the folder's own, or -1 when there is none.
int open_plain(int folder, const std::string& path, const char* name, bool writable) {
    const int file = openat(folder, name, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0 && errno == ENOENT) return -1;
    if (file < 0 && errno == ELOOP) unusable(shown(path, name), "it is a link", no_file_remedy);
    if (file < 0 && errno == EISDIR) unusable(shown(path, name), "it is not a file", no_file_remedy);
    if (file < 0) unusable_for_error(shown(path, name), errno);
    struct stat found {};
    if (fstat(file, &found) != 0 || !S_ISREG(found.st_mode)) {
        close(file);
        unusable(shown(path, name), "it is not a file", no_file_remedy);
    }
    return file;
}

std::unique_ptr<file_mapping> map_file(int file, const std::string& path, const char* name, bool writable,
                                       size_t reserve) {
    struct stat found {};
    if (fstat(file, &found) != 0) unusable_for_error(shown(path, name), errno);
    if (static_cast<size_t>(found.st_size) < header_size) {
        close(file);
        unusable(shown(path, name), "it is damaged");
    }
    auto mapped = std::make_unique<file_mapping>(file, static_cast<size_t>(found.st_size), reserve, writable);
    if (!mapped->is_mapped()) unusable_for_error(shown(path, name), errno);
    return mapped;
}

std::unique_ptr<file_mapping> open_existing(int folder, const std::string& path, const char* name, bool writable,
                                            size_t reserve) {
    const int file = open_plain(folder, path, name, writable);
    return file < 0 ? nullptr : map_file(file, path, name, writable, reserve);
}

// Written whole beside the old file, then renamed over it. Nothing is left at the aside name whatever fails.
template <class Fill>
std::unique_ptr<file_mapping> make_file(int folder, const std::string& path, const char* name, size_t size,
                                        size_t reserve, Fill fill) {
    const std::string new_name = std::string(name) + new_suffix;
    unlinkat(folder, new_name.c_str(), 0);
    const int file =
        openat(folder, new_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) unusable_for_error(shown(path, name), errno);
    const auto give_up = [&](int error, bool is_reservation) {
        unlinkat(folder, new_name.c_str(), 0);
        if (is_reservation) cannot_use(shown(path, name), reservation_failure(error));
        unusable_for_error(shown(path, name), error);
    };
    auto mapped = std::make_unique<file_mapping>(file, 0, std::max(size, reserve), true);
    if (!mapped->is_mapped()) give_up(errno, false);
    if (const int error = mapped->reserve(0, size)) give_up(error, true);
    fill(*mapped);
    if (renameat(folder, new_name.c_str(), folder, name) != 0) give_up(errno, false);
    return mapped;
}

uint64_t region_word(const chip_tables::region& table) { return table.slots | uint64_t{table.start} << 32; }
chip_tables::region region_of(uint64_t word) {
    return {.start = static_cast<size_t>(word >> 32), .slots = static_cast<uint32_t>(word)};
}
size_t bytes_of_slots(size_t slots) { return slots * slot_size; }
size_t region_offset(const chip_tables::region& table) { return header_size + bytes_of_slots(table.start); }
size_t region_end(const chip_tables::region& table) { return region_offset(table) + bytes_of_slots(table.slots); }
bool overlap(const chip_tables::region& one, const chip_tables::region& other) {
    return one.start < other.start + other.slots && other.start < one.start + one.slots;
}

uint8_t* slot_at(const file_mapping& file, const chip_tables::region& table, size_t slot) {
    return file.at(header_size + bytes_of_slots(table.start + slot));
}
uint8_t* head_at(const file_mapping& file, size_t place) { return file.at(heads_at + place * sizeof(uint64_t)); }
size_t member_capacity(const file_mapping& file) { return (file.size() - members_at) / sizeof(uint32_t); }

void write_magic(file_mapping& file, const char (&magic)[magic_size]) { std::memcpy(file.at(0), magic, magic_size); }
bool has_magic(const file_mapping& file, const char (&magic)[magic_size]) {
    return file.size() >= header_size && std::memcmp(file.at(0), magic, magic_size) == 0;
}

// Where the key is, or where it would go: the first deleted slot on its way, or the empty one that ends it. A table
// that a check let through always has an empty slot; the bound is there for one damaged since.
struct probe {
    size_t slot;
    bool found;
};
probe find_slot(const file_mapping& file, const chip_tables::region& table, bytes key) {
    const size_t mask = table.slots - 1;
    size_t first_deleted = no_slot;
    size_t slot = hash_of(key) & mask;
    for (size_t probes = 0; probes < table.slots; ++probes, slot = (slot + 1) & mask) {
        const uint8_t* const at = slot_at(file, table, slot);
        const uint8_t state = load_byte(at + STATE);
        if (state == EMPTY) return {first_deleted == no_slot ? slot : first_deleted, false};
        if (state == DELETED) {
            if (first_deleted == no_slot) first_deleted = slot;
        } else if (std::memcmp(at + KEY, key.data(), route_key::size) == 0) {
            return {slot, true};
        }
    }
    return {first_deleted, false};
}

void put_slot(uint8_t* at, bytes key, uint64_t attributes) {
    std::memcpy(at + KEY, key.data(), route_key::size);
    store_word(at + ATTRIBUTES, attributes);
    store_byte(at + STATE, USED);
}

// The table for so many routes: half full at the most, so that it takes as many again before it moves.
size_t slots_for(size_t routes) { return std::max(fewest_slots, std::bit_ceil(2 * routes + 2)); }

}  // namespace

route_key::route_key(uint16_t context, uint16_t bd, uint32_t group, uint32_t source) {
    store_be16(bytes_, CONTEXT, context);
    store_be16(bytes_, BD, bd);
    store_be32(bytes_, ADDRESS, group);
    store_be32(bytes_, SOURCE, source);
}

route_key::route_key(uint16_t context, uint16_t bd, const mac_address& mac) : route_key(context, bd, 0, 0) {
    bytes_[IS_MAC] = 1;
    store(bytes_, ADDRESS, mac);
}

uint16_t route_key::context() const { return load_be16(bytes_, CONTEXT); }
uint16_t route_key::bd() const { return load_be16(bytes_, BD); }
bool route_key::is_mac() const { return bytes_[IS_MAC] != 0; }
uint32_t route_key::group() const { return load_be32(bytes_, ADDRESS); }
uint32_t route_key::source() const { return load_be32(bytes_, SOURCE); }
mac_address route_key::mac() const { return load<mac_address>(bytes_, ADDRESS); }

void (*chip_tables::after_each_write)() = nullptr;

void chip_tables::destroy(const held_folder& folder) {
    for (const char* name : {routes_file, indices_file}) {
        unlinkat(folder.descriptor(), name, 0);
        unlinkat(folder.descriptor(), (std::string(name) + new_suffix).c_str(), 0);
    }
}

bool chip_tables::holds_routes(const held_folder& folder) {
    return chip_tables(folder, access::read).route_count() != 0;
}

chip_tables::chip_tables(const held_folder& folder, access access)
    : folder_(fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0)),
      folder_path_(folder.path()),
      is_writer_(access == access::write) {
    if (folder_ < 0) unusable_for_error(shown(folder_path_, routes_file), errno);
    if (is_writer_) ++writers_in_this_process;
    open_routes(is_writer_);
    indices_ = open_existing(folder_, folder_path_, indices_file, is_writer_, indices_reserve);
    if (is_writer_) unlinkat(folder_, (std::string(indices_file) + new_suffix).c_str(), 0);
    if (is_writer_ && !indices_) rebuild_indices();
    if (indices_) {
        if (!has_magic(*indices_, indices_magic) || indices_->size() < members_at)
            unusable(shown(folder_path_, indices_file), "it is damaged");
        for (size_t place = 0; place < head_count; ++place) {
            const uint64_t head = load_word(head_at(*indices_, place));
            if (!(head & programmed_bit)) continue;
            if (start_of(head) + count_of(head) > member_capacity(*indices_))
                unusable(shown(folder_path_, indices_file), "it is damaged");
            members_end_ = std::max(members_end_, start_of(head) + count_of(head));
            live_members_ += count_of(head);
        }
    }
}

chip_tables::~chip_tables() {
    routes_.reset();
    indices_.reset();
    close(folder_);
    if (is_writer_) --writers_in_this_process;
}

void chip_tables::routes_unusable(const std::string& reason) const {
    unusable(shown(folder_path_, routes_file), reason);
}

// The lock is taken before the file is mapped, so that a reader maps what the writer has finished growing.
void chip_tables::open_routes(bool writable) {
    const int file = open_plain(folder_, folder_path_, routes_file, writable);
    if (file < 0) {
        if (writable) make_routes();
        return;
    }
    if (writable) {
        reader_held_on_ = !take_moment_from_readers(file);
        keeps_readers_out_ = !reader_held_on_;
    } else if (writers_in_this_process > 0) {
        looks_between_own_changes_ = true;
    } else {
        const auto give_up = std::chrono::steady_clock::now() + longest_wait_for_writer;
        bool has_turn = false;
        for (;;) {
            has_turn = has_turn || lock_byte(file, turn_byte, F_RDLCK, false);
            if (has_turn && lock_byte(file, moment_byte, F_RDLCK, false)) break;
            if (errno != EAGAIN && errno != EACCES) unusable_for_error(shown(folder_path_, routes_file), errno);
            if (std::chrono::steady_clock::now() > give_up) changed_all_along(folder_path_);
            std::this_thread::sleep_for(writer_poll);
        }
        lock_byte(file, turn_byte, F_UNLCK, false);
    }
    routes_ = map_file(file, folder_path_, routes_file, writable, writable ? routes_reserve : 0);
    if (writable) unlinkat(folder_, (std::string(routes_file) + new_suffix).c_str(), 0);

    if (!has_magic(*routes_, routes_magic)) routes_unusable("it is damaged");
    unguarded_at_open_ = load_word(routes_->at(UNGUARDED));
    if (writable) {
        // A writer killed while it changed the chip unguarded leaves the mark odd: no reader could ever trust it.
        if (unguarded_at_open_ % 2 != 0) store_word(routes_->at(UNGUARDED), ++unguarded_at_open_);
        if (reader_held_on_) mark_changes_unguarded();
    }
    const size_t slots_in_file = (routes_->size() - header_size) / slot_size;
    const auto fits = [&](const region& table) {
        return table.slots >= fewest_slots && table.slots <= most_slots && std::has_single_bit(table.slots) &&
               table.start + table.slots <= slots_in_file;
    };
    table_ = region_of(load_word(routes_->at(TABLE)));
    if (!fits(table_)) routes_unusable("it is damaged");
    // A kill between the two stores that begin a move leaves the leaving table named twice.
    if (const uint64_t leaving = load_word(routes_->at(LEAVING)); leaving != 0 && leaving != region_word(table_)) {
        leaving_ = region_of(leaving);
        moved_ = load_word(routes_->at(MOVED));
        if (!fits(*leaving_) || overlap(*leaving_, table_) || moved_ > leaving_->slots)
            routes_unusable("it is damaged");
    }
    count_and_check(table_);
    if (leaving_) count_and_check(*leaving_);
    if (writable) finish_interrupted_move();
}

// Every slot's state is known, a key sits where its probe finds it, and so once in the table, and a probe for a new
// key ends.
void chip_tables::count_and_check(region& table) const {
    bool has_empty = false;
    for (size_t slot = 0; slot < table.slots; ++slot) {
        const uint8_t* const at = slot_at(*routes_, table, slot);
        const uint8_t state = load_byte(at + STATE);
        if (state > DELETED) routes_unusable("it is damaged");
        has_empty = has_empty || state == EMPTY;
        table.dead += state == DELETED;
        if (state != USED) continue;
        ++table.used;
        const probe found = find_slot(*routes_, table, bytes(at + KEY, route_key::size));
        if (found.slot != slot) {
            routes_unusable(found.found ? "it is damaged: a route is in two slots"
                                        : "it is damaged: a route is off its probe's way");
        }
    }
    if (!has_empty) routes_unusable("it is damaged: its table has no empty slot");
}

void chip_tables::make_routes() {
    routes_ = make_file(folder_, folder_path_, routes_file, header_size + bytes_of_slots(fewest_slots), routes_reserve,
                        [&](file_mapping& file) {
                            write_magic(file, routes_magic);
                            store_word(file.at(TABLE), region_word({.start = 0, .slots = fewest_slots}));
                        });
    if (!lock_byte(routes_->descriptor(), moment_byte, F_WRLCK, true))
        unusable_for_error(shown(folder_path_, routes_file), errno);
    keeps_readers_out_ = true;
    table_ = {.start = 0, .slots = fewest_slots};
}

// A route that a kill left in both tables is the new table's. Space that no table holds is given back.
void chip_tables::finish_interrupted_move() {
    if (leaving_) {
        for (size_t slot = 0; slot < leaving_->slots; ++slot) {
            uint8_t* const at = slot_at(*routes_, *leaving_, slot);
            if (load_byte(at + STATE) != USED || !find_slot(*routes_, table_, bytes(at + KEY, route_key::size)).found)
                continue;
            store_byte(at + STATE, DELETED);
            --leaving_->used;
            ++leaving_->dead;
        }
    }
    region first = table_;
    region last = table_;
    if (leaving_ && leaving_->start < first.start) first = *leaving_;
    if (leaving_ && leaving_->start > last.start) last = *leaving_;
    routes_->give_back(header_size, bytes_of_slots(first.start));
    if (leaving_) routes_->give_back(region_end(first), region_offset(last) - region_end(first));
    routes_->shrink_to(region_end(last));
}

// The new table goes before the old one if there is room, else after it.
chip_tables::region chip_tables::place_for(size_t slots) const {
    return {.start = slots <= table_.start ? 0 : table_.start + table_.slots, .slots = slots};
}

void chip_tables::reserve(const region& table) {
    if (const int error = routes_->reserve(region_offset(table), bytes_of_slots(table.slots)))
        cannot_use(shown(folder_path_, routes_file), reservation_failure(error));
}

// The first store into a page of a new table costs far more than a look-up. The table that a growing one will move
// to is reserved ahead, and its pages are touched a few at each new route, so that no bundle pays for them all.
void chip_tables::prepare_next() {
    const size_t taken = table_.used + table_.dead;
    if (leaving_ || taken * 8 < table_.slots * preparing_eighths) return;
    const size_t most = table_.slots * fullest_quarters / 4;
    const size_t routes_left = most > taken ? most - taken : 0;
    if (!next_) {
        next_ = place_for(slots_for(route_count() + routes_left + 1));
        reserve(*next_);
        next_touched_ = 0;
    }
    const size_t bytes = bytes_of_slots(next_->slots);
    const size_t pages_left = (bytes - std::min(bytes, next_touched_) + page_bytes - 1) / page_bytes;
    const size_t pages = std::min(pages_left, 2 * pages_left / std::max<size_t>(routes_left, 1) + 1);
    for (size_t page = 0; page < pages; ++page, next_touched_ += page_bytes)
        store_byte(routes_->at(region_offset(*next_) + next_touched_), EMPTY);
}

void chip_tables::start_move(size_t slots) {
    const region next = place_for(slots);
    if (next_ && (next_->start != next.start || next_->slots != next.slots)) {
        routes_->give_back(region_offset(*next_), bytes_of_slots(next_->slots));
        next_.reset();
    }
    if (!next_) reserve(next);
    next_.reset();
    store_word(routes_->at(MOVED), 0);
    store_word(routes_->at(LEAVING), region_word(table_));
    store_word(routes_->at(TABLE), region_word(next));
    leaving_ = table_;
    table_ = next;
    moved_ = 0;
}

// Enough slots that the move ends before the new table is full with the routes still to come, and few routes at a
// time: each lands on a page of the new table that may not have been touched yet. A table with few routes left moves
// to a smaller one.
void chip_tables::move_some() {
    if (!leaving_) {
        if (table_.slots > fewest_slots && route_count() * 8 < table_.slots * emptiest_eighths)
            start_move(slots_for(route_count()));
        return;
    }
    const size_t remaining = leaving_->slots - moved_;
    const size_t taken = table_.used + table_.dead + leaving_->used;
    const size_t most = table_.slots * fullest_quarters / 4;
    const size_t room = std::max<size_t>(most > taken ? most - taken : 0, 1);
    const size_t scans = std::max(fewest_scans, 2 * remaining / room + 1);
    const size_t moves = std::max(fewest_moves, 2 * leaving_->used / room + 1);
    for (size_t scanned = 0, moved = 0; scanned < scans && moved < moves && moved_ < leaving_->slots; ++scanned)
        moved += move_slot(moved_++);
    store_word(routes_->at(MOVED), moved_);
    if (moved_ == leaving_->slots) end_move();
}

bool chip_tables::move_slot(size_t slot) {
    uint8_t* const from = slot_at(*routes_, *leaving_, slot);
    if (load_byte(from + STATE) != USED) return false;
    const bytes key(from + KEY, route_key::size);
    const probe found = find_slot(*routes_, table_, key);
    if (!found.found) {
        if (found.slot == no_slot) routes_unusable("its table has no empty slot");
        uint8_t* const to = slot_at(*routes_, table_, found.slot);
        if (load_byte(to + STATE) == DELETED) --table_.dead;
        put_slot(to, key, load_word(from + ATTRIBUTES));
        ++table_.used;
    }
    store_byte(from + STATE, DELETED);
    --leaving_->used;
    ++leaving_->dead;
    wrote();
    return true;
}

void chip_tables::end_move() {
    store_word(routes_->at(LEAVING), 0);
    routes_->give_back(region_offset(*leaving_), bytes_of_slots(leaving_->slots));
    routes_->shrink_to(region_end(table_));
    leaving_.reset();
}

// Before a new route goes into the table: a table that is full moves, after the move into it has ended.
void chip_tables::make_room() {
    const auto is_full = [&] {
        const size_t taken = table_.used + table_.dead + (leaving_ ? leaving_->used : 0) + 1;
        return taken * 4 > table_.slots * fullest_quarters;
    };
    if (!is_full()) return;
    while (leaving_) move_some();
    if (is_full()) start_move(slots_for(route_count() + 1));
}

void chip_tables::wrote() const {
    if (after_each_write) after_each_write();
}

void chip_tables::changed_all_along(const std::string& folder_path) {
    cannot_use(shown(folder_path, routes_file),
               "tarvik has been changing it for 30 s without a pause, so it cannot be read as of one moment (try "
               "again)");
}

void chip_tables::changed_all_along(const held_folder& folder) { changed_all_along(folder.path()); }

// Waits for readers, for a bounded time; once a reader made it give up, only tries until a try succeeds.
bool chip_tables::take_moment_from_readers(int file) {
    const auto give_up = std::chrono::steady_clock::now() + longest_wait_for_reader;
    for (;;) {
        if (lock_byte(file, turn_byte, F_WRLCK, false)) {
            const bool has_moment = lock_byte(file, moment_byte, F_WRLCK, false);
            lock_byte(file, turn_byte, F_UNLCK, false);
            if (has_moment) return true;
        }
        if (errno != EAGAIN && errno != EACCES) unusable_for_error(shown(folder_path_, routes_file), errno);
        if (reader_held_on_ || std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(reader_poll);
    }
}

void chip_tables::keep_readers_out() {
    if (keeps_readers_out_ || changes_unguarded_ || !routes_) return;
    reader_held_on_ = !take_moment_from_readers(routes_->descriptor());
    if (reader_held_on_) return mark_changes_unguarded();
    keeps_readers_out_ = true;
}

// Readers that copy meanwhile see the mark change, and copy again.
void chip_tables::mark_changes_unguarded() {
    uint8_t* const mark = routes_->at(UNGUARDED);
    __atomic_store_n(reinterpret_cast<uint64_t*>(mark), load_word(mark) + 1, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    changes_unguarded_ = true;
}

void chip_tables::let_readers_in() {
    if (changes_unguarded_) {
        store_word(routes_->at(UNGUARDED), load_word(routes_->at(UNGUARDED)) + 1);
        changes_unguarded_ = false;
    }
    if (!keeps_readers_out_) return;
    lock_byte(routes_->descriptor(), moment_byte, F_UNLCK, false);
    keeps_readers_out_ = false;
}

bool chip_tables::is_one_moment() const {
    if (!routes_ || is_writer_ || looks_between_own_changes_) return true;
    std::atomic_thread_fence(std::memory_order_acquire);
    return unguarded_at_open_ % 2 == 0 && load_word(routes_->at(UNGUARDED)) == unguarded_at_open_;
}

void chip_tables::rebuild_indices() {
    const file_mapping* const old = indices_.get();
    const size_t words = std::max(fewest_member_words, std::bit_ceil(2 * live_members_));
    size_t end = 0;
    indices_ = make_file(folder_, folder_path_, indices_file, members_at + words * sizeof(uint32_t), indices_reserve,
                         [&](file_mapping& file) {
                             write_magic(file, indices_magic);
                             if (!old) return;
                             std::memcpy(file.at(ports_at), old->at(ports_at), port_count / 8);
                             for (size_t place = 0; place < head_count; ++place) {
                                 const uint64_t head = load_word(head_at(*old, place));
                                 if (!(head & programmed_bit)) continue;
                                 const size_t count = count_of(head);
                                 if (count != 0)
                                     std::memcpy(file.at(members_at + end * sizeof(uint32_t)),
                                                 old->at(members_at + start_of(head) * sizeof(uint32_t)),
                                                 count * sizeof(uint32_t));
                                 store_word(head_at(file, place), head_word(head & modules_bit, count, end));
                                 end += count;
                             }
                         });
    members_end_ = end;
}

void chip_tables::grow_indices(size_t words) {
    const size_t size = indices_->size();
    if (const int error = indices_->reserve(size, members_at + words * sizeof(uint32_t) - size))
        cannot_use(shown(folder_path_, indices_file), reservation_failure(error));
}

size_t chip_tables::route_count() const { return table_.used + (leaving_ ? leaving_->used : 0); }

std::optional<route_attributes> chip_tables::route(const route_key& key) const {
    if (!routes_) return std::nullopt;
    for (const region* table : {&table_, leaving_ ? &*leaving_ : nullptr}) {
        if (!table) continue;
        const probe found = find_slot(*routes_, *table, key.stored());
        if (found.found) return attributes_of(load_word(slot_at(*routes_, *table, found.slot) + ATTRIBUTES));
    }
    return std::nullopt;
}

bool chip_tables::write_route(const route_key& key, const route_attributes& attributes) {
    keep_readers_out();
    // A route that has yet to move is changed where it is, and moves with its new attributes.
    for (const region* table : {&table_, leaving_ ? &*leaving_ : nullptr}) {
        if (!table) continue;
        if (const probe found = find_slot(*routes_, *table, key.stored()); found.found) {
            store_word(slot_at(*routes_, *table, found.slot) + ATTRIBUTES, attributes_word(attributes));
            wrote();
            move_some();
            return false;
        }
    }
    make_room();
    const probe found = find_slot(*routes_, table_, key.stored());
    if (found.slot == no_slot) routes_unusable("its table has no empty slot");
    uint8_t* const at = slot_at(*routes_, table_, found.slot);
    if (load_byte(at + STATE) == DELETED) --table_.dead;
    put_slot(at, key.stored(), attributes_word(attributes));
    ++table_.used;
    wrote();
    move_some();
    prepare_next();
    return true;
}

bool chip_tables::erase_route(const route_key& key) {
    keep_readers_out();
    bool was_there = false;
    for (region* table : {&table_, leaving_ ? &*leaving_ : nullptr}) {
        if (!table) continue;
        const probe found = find_slot(*routes_, *table, key.stored());
        if (!found.found) continue;
        store_byte(slot_at(*routes_, *table, found.slot) + STATE, DELETED);
        --table->used;
        ++table->dead;
        was_there = true;
    }
    wrote();
    move_some();
    return was_there;
}

void chip_tables::visit_routes(const std::function<void(const route_key&, const route_attributes&)>& visit) const {
    if (!routes_) return;
    const auto visit_table = [&](const region& table, bool is_leaving) {
        for (size_t slot = 0; slot < table.slots; ++slot) {
            const uint8_t* const at = slot_at(*routes_, table, slot);
            if (load_byte(at + STATE) != USED) continue;
            const bytes key(at + KEY, route_key::size);
            // A route that a kill left in both tables, as a reader may find it before the next writer, is the new
            // table's. The writer took such routes out of the old table as it opened the chip.
            if (is_leaving && !is_writer_ && find_slot(*routes_, table_, key).found) continue;
            visit(route_key(key), attributes_of(load_word(at + ATTRIBUTES)));
        }
    };
    visit_table(table_, false);
    if (leaving_) visit_table(*leaving_, true);
}

std::vector<std::pair<route_key, route_attributes>> chip_tables::routes() const {
    std::vector<std::pair<route_key, route_attributes>> all;
    all.reserve(route_count());
    visit_routes([&](const route_key& key, const route_attributes& attributes) { all.emplace_back(key, attributes); });
    std::sort(all.begin(), all.end(), [](const auto& one, const auto& other) { return one.first < other.first; });
    return all;
}

bool chip_tables::has_place_for(uint32_t index) {
    return index == null_index || index == router_port_index ||
           (index >= IPMC_INDEX_BASE && index - IPMC_INDEX_BASE < multicast_index_limit);
}

std::optional<destinations> chip_tables::index(uint32_t index) const {
    if (!indices_ || !has_place_for(index)) return std::nullopt;
    const uint64_t head = load_word(head_at(*indices_, head_place(index)));
    if (!(head & programmed_bit)) return std::nullopt;
    const size_t count = count_of(head);
    if (start_of(head) + count > member_capacity(*indices_)) {
        // Another process may have grown the file since this one looked.
        const_cast<file_mapping&>(*indices_).learn_size();
        if (start_of(head) + count > member_capacity(*indices_))
            unusable(shown(folder_path_, indices_file), "it is damaged");
    }
    destinations to{.are_modules = (head & modules_bit) != 0, .members = std::vector<uint32_t>(count)};
    if (count != 0) {
        std::memcpy(to.members.data(), indices_->at(members_at + start_of(head) * sizeof(uint32_t)),
                    count * sizeof(uint32_t));
    }
    return to;
}

bool chip_tables::write_index(uint32_t index, destinations to) {
    if (!has_place_for(index)) return false;
    keep_readers_out();
    std::vector<uint32_t>& members = to.members;
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    if (members.size() > count_limit) return false;

    uint8_t* head = head_at(*indices_, head_place(index));
    const uint64_t old_head = load_word(head);
    const size_t old_count = old_head & programmed_bit ? count_of(old_head) : 0;
    if (members_end_ + members.size() > member_capacity(*indices_)) {
        // Rebuilt when at least half is garbage, and grown when it is still short.
        if (members_end_ - live_members_ >= live_members_) {
            rebuild_indices();
            head = head_at(*indices_, head_place(index));
        }
        size_t words = member_capacity(*indices_);
        while (members_end_ + members.size() > words) words *= 2;
        if (words > member_capacity(*indices_)) grow_indices(words);
    }
    if (!members.empty()) {
        std::memcpy(indices_->at(members_at + members_end_ * sizeof(uint32_t)), members.data(),
                    members.size() * sizeof(uint32_t));
    }
    store_word(head, head_word(to.are_modules, members.size(), members_end_));
    members_end_ += members.size();
    live_members_ = live_members_ - old_count + members.size();
    wrote();
    return true;
}

void chip_tables::erase_index(uint32_t index) {
    if (has_place_for(index)) {
        keep_readers_out();
        uint8_t* const head = head_at(*indices_, head_place(index));
        const uint64_t old_head = load_word(head);
        if (old_head & programmed_bit) live_members_ -= count_of(old_head);
        store_word(head, 0);
    }
    wrote();
}

std::vector<uint32_t> chip_tables::programmed_indices() const {
    std::vector<uint32_t> indices;
    if (!indices_) return indices;
    for (size_t place = 0; place < head_count; ++place) {
        if (load_word(head_at(*indices_, place)) & programmed_bit) indices.push_back(index_at(place));
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

bool chip_tables::has_port(uint16_t dvp) const {
    return indices_ && (load_byte(indices_->at(ports_at + dvp / 8)) >> (dvp % 8) & 1) != 0;
}

void chip_tables::add_port(uint16_t dvp) {
    keep_readers_out();
    uint8_t* const at = indices_->at(ports_at + dvp / 8);
    store_byte(at, static_cast<uint8_t>(load_byte(at) | 1 << (dvp % 8)));
    wrote();
}

// The routes go at once, and the table shrinks to its fewest slots where it is.
void chip_tables::reset() {
    keep_readers_out();
    routes_->give_back(header_size, routes_->size() - header_size);
    store_word(routes_->at(LEAVING), 0);
    const region first{.start = 0, .slots = fewest_slots};
    store_word(routes_->at(TABLE), region_word(first));
    routes_->shrink_to(region_end(first));
    if (const int error = routes_->reserve(header_size, bytes_of_slots(fewest_slots)))
        cannot_use(shown(folder_path_, routes_file), reservation_failure(error));
    table_ = first;
    leaving_.reset();
    next_.reset();
    indices_.reset();
    members_end_ = live_members_ = 0;
    rebuild_indices();
}

}  // namespace standin
