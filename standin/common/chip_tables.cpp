// The chip's two files.
//
//   chip.routes  := magic:16 slot_count:u64 0:40 slot[slot_count]
//   slot         := state:u8 key:13 0:2 attributes:u64          state: 0 empty, 1 used, 2 deleted
//   attributes   := vpn_id:u32 index:u32, one word
//   chip.indices := magic:16 0:48 ports:bitmap[65536] head[2 + 131072] members
//   head         := programmed:1 are_modules:1 count:30 start:u32, one word; the members are u32 words from `start`
//
// The routes are an open-addressed hash table. An index's members are written first where nothing points yet, and
// one store of its head then makes them the index's, so a process killed between two stores leaves every route and
// every index as it was before the write or after it. Left-over members and deleted slots are garbage that a
// rebuild drops: it writes a whole new file beside the old and renames it over, so a reader that has the old one
// open goes on reading what was.

#include "standin/common/chip_tables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
constexpr size_t slot_count_at = magic_size;
constexpr size_t fewest_slots = 1024;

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

// Key sizes in the key layout.
//   key := context:be16 bd:be16 is_mac:u8 (group:be32 source:be32 | mac:6 0:2)
enum key_offset : size_t { CONTEXT = 0, BD = 2, IS_MAC = 4, ADDRESS = 5, SOURCE = 9 };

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
    uint8_t* at(size_t offset) const { return base_ + offset; }
    size_t size() const { return size_; }
    // A writer grows the file in place; a reader learns how far another process has grown it.
    bool grow_to(size_t size) {
        if (size > length_ || ftruncate(descriptor_, static_cast<off_t>(size)) != 0) return false;
        size_ = size;
        return true;
    }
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

// A plain file of the folder's own, or nothing when there is none.
std::unique_ptr<file_mapping> open_existing(int folder, const std::string& path, const char* name, bool writable,
                                            size_t reserve) {
    const int file = openat(folder, name, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0 && errno == ENOENT) return nullptr;
    if (file < 0 && errno == ELOOP) unusable(shown(path, name), "it is a link", no_file_remedy);
    if (file < 0 && errno == EISDIR) unusable(shown(path, name), "it is not a file", no_file_remedy);
    if (file < 0) unusable_for_error(shown(path, name), errno);
    struct stat found {};
    const bool is_plain = fstat(file, &found) == 0 && S_ISREG(found.st_mode);
    if (!is_plain || static_cast<size_t>(found.st_size) < header_size) {
        close(file);
        if (!is_plain) unusable(shown(path, name), "it is not a file", no_file_remedy);
        unusable(shown(path, name), "it is damaged");
    }
    auto mapped = std::make_unique<file_mapping>(file, static_cast<size_t>(found.st_size), reserve, writable);
    if (!mapped->is_mapped()) unusable_for_error(shown(path, name), errno);
    return mapped;
}

// Written whole beside the old file, then renamed over it.
template <class Fill>
std::unique_ptr<file_mapping> make_file(int folder, const std::string& path, const char* name, size_t size,
                                        size_t reserve, Fill fill) {
    const std::string new_name = std::string(name) + new_suffix;
    unlinkat(folder, new_name.c_str(), 0);
    const int file =
        openat(folder, new_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) unusable_for_error(shown(path, name), errno);
    if (ftruncate(file, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        close(file);
        unusable_for_error(shown(path, name), error);
    }
    auto mapped = std::make_unique<file_mapping>(file, size, reserve, true);
    if (!mapped->is_mapped()) unusable_for_error(shown(path, name), errno);
    fill(*mapped);
    if (renameat(folder, new_name.c_str(), folder, name) != 0) unusable_for_error(shown(path, name), errno);
    return mapped;
}

size_t routes_size(size_t slot_count) { return header_size + slot_count * slot_size; }
uint8_t* slot_at(const file_mapping& file, size_t slot) { return file.at(header_size + slot * slot_size); }
size_t slot_count_of(const file_mapping& file) { return load<uint64_t>({file.at(slot_count_at), sizeof(uint64_t)}); }
size_t member_capacity(const file_mapping& file) { return (file.size() - members_at) / sizeof(uint32_t); }
uint8_t* head_at(const file_mapping& file, size_t place) { return file.at(heads_at + place * sizeof(uint64_t)); }

void write_magic(file_mapping& file, const char (&magic)[magic_size]) { std::memcpy(file.at(0), magic, magic_size); }
bool has_magic(const file_mapping& file, const char (&magic)[magic_size]) {
    return file.size() >= header_size && std::memcmp(file.at(0), magic, magic_size) == 0;
}

// Where the key is, or where it would go: the first deleted slot on its way, or the empty one that ends it.
struct probe {
    size_t slot;
    bool found;
};
probe find_slot(const file_mapping& file, const route_key& key) {
    const size_t mask = slot_count_of(file) - 1;
    std::optional<size_t> first_deleted;
    for (size_t slot = hash_of(key.stored()) & mask;; slot = (slot + 1) & mask) {
        const uint8_t* const at = slot_at(file, slot);
        const uint8_t state = load_byte(at + STATE);
        if (state == EMPTY) return {first_deleted.value_or(slot), false};
        if (state == DELETED) {
            if (!first_deleted) first_deleted = slot;
        } else if (std::memcmp(at + KEY, key.stored().data(), route_key::size) == 0) {
            return {slot, true};
        }
    }
}

void put_slot(uint8_t* at, const route_key& key, uint64_t attributes) {
    std::memcpy(at + KEY, key.stored().data(), route_key::size);
    store_word(at + ATTRIBUTES, attributes);
    store_byte(at + STATE, USED);
}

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

chip_tables::chip_tables(const held_folder& folder, access access)
    : folder_(fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0)), folder_path_(folder.path()) {
    if (folder_ < 0) unusable_for_error(shown(folder_path_, routes_file), errno);
    const bool writable = access == access::write;
    routes_ = open_existing(folder_, folder_path_, routes_file, writable, 0);
    indices_ = open_existing(folder_, folder_path_, indices_file, writable, indices_reserve);
    if (writable && !routes_) rebuild_routes(fewest_slots);
    if (writable && !indices_) rebuild_indices();
    if (routes_) {
        const size_t slots = has_magic(*routes_, routes_magic) ? slot_count_of(*routes_) : 0;
        if (slots < fewest_slots || !std::has_single_bit(slots) || slots > (routes_->size() - header_size) / slot_size)
            unusable(shown(folder_path_, routes_file), "it is damaged");
        for (size_t slot = 0; slot < slots; ++slot) {
            const uint8_t state = *slot_at(*routes_, slot);
            if (state > DELETED) unusable(shown(folder_path_, routes_file), "it is damaged");
            used_slots_ += state == USED;
            dead_slots_ += state == DELETED;
        }
    }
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
}

void chip_tables::wrote() const {
    if (after_each_write) after_each_write();
}

void chip_tables::rebuild_routes(size_t slot_count) {
    const file_mapping* const old = routes_.get();
    routes_ = make_file(folder_, folder_path_, routes_file, routes_size(slot_count), 0, [&](file_mapping& file) {
        write_magic(file, routes_magic);
        store(mutable_bytes(file.at(slot_count_at), sizeof(uint64_t)), 0, uint64_t{slot_count});
        if (!old) return;
        for (size_t slot = 0; slot < slot_count_of(*old); ++slot) {
            const uint8_t* const at = slot_at(*old, slot);
            if (*at != USED) continue;
            const route_key key(bytes(at + KEY, route_key::size));
            put_slot(slot_at(file, find_slot(file, key).slot), key, load_word(at + ATTRIBUTES));
        }
    });
    dead_slots_ = 0;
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

std::optional<route_attributes> chip_tables::route(const route_key& key) const {
    if (!routes_) return std::nullopt;
    const probe found = find_slot(*routes_, key);
    if (!found.found) return std::nullopt;
    return attributes_of(load_word(slot_at(*routes_, found.slot) + ATTRIBUTES));
}

bool chip_tables::write_route(const route_key& key, const route_attributes& attributes) {
    probe found = find_slot(*routes_, key);
    if (found.found) {
        store_word(slot_at(*routes_, found.slot) + ATTRIBUTES, attributes_word(attributes));
        wrote();
        return false;
    }
    // At most three quarters taken, deleted slots included, so that every probe meets an empty slot soon.
    const size_t slots = slot_count_of(*routes_);
    if ((used_slots_ + dead_slots_ + 1) * 4 > slots * 3) {
        rebuild_routes(std::max(fewest_slots, std::bit_ceil((used_slots_ + 1) * 4)));
        found = find_slot(*routes_, key);
    }
    uint8_t* const at = slot_at(*routes_, found.slot);
    if (*at == DELETED) --dead_slots_;
    put_slot(at, key, attributes_word(attributes));
    ++used_slots_;
    wrote();
    return true;
}

bool chip_tables::erase_route(const route_key& key) {
    const probe found = find_slot(*routes_, key);
    if (found.found) {
        store_byte(slot_at(*routes_, found.slot) + STATE, DELETED);
        --used_slots_;
        ++dead_slots_;
    }
    wrote();
    return found.found;
}

std::vector<std::pair<route_key, route_attributes>> chip_tables::routes() const {
    std::vector<std::pair<route_key, route_attributes>> all;
    if (!routes_) return all;
    for (size_t slot = 0; slot < slot_count_of(*routes_); ++slot) {
        const uint8_t* const at = slot_at(*routes_, slot);
        if (load_byte(at + STATE) != USED) continue;
        all.emplace_back(route_key(bytes(at + KEY, route_key::size)), attributes_of(load_word(at + ATTRIBUTES)));
    }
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
        if (!indices_->grow_to(members_at + words * sizeof(uint32_t)))
            unusable(shown(folder_path_, indices_file), std::strerror(errno));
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
    uint8_t* const at = indices_->at(ports_at + dvp / 8);
    store_byte(at, static_cast<uint8_t>(load_byte(at) | 1 << (dvp % 8)));
    wrote();
}

void chip_tables::reset() {
    routes_.reset();
    indices_.reset();
    used_slots_ = dead_slots_ = members_end_ = live_members_ = 0;
    rebuild_routes(fewest_slots);
    rebuild_indices();
}

}  // namespace standin
