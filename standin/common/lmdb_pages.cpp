#include "standin/common/lmdb_pages.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/bytes.h"
#include "standin/common/text.h"

namespace standin {

namespace {

// An LMDB data file starts with two meta pages; the one with the higher transaction id is the one in use. Each page
// starts with a header, and then, little-endian on this machine:
//
//   page := number:u64 pad:u16 flags:u16 lower:u16 upper:u16     (an overflow page's count of pages in lower:upper)
//   meta := magic:u32 version:u32 address:u64 map_size:u64 free_db:db main_db:db last_page:u64 transaction:u64
//   db   := page_size_or_pad:u32 flags:u16 depth:u16 branches:u64 leaves:u64 overflows:u64 entries:u64 root:u64
//
// The page size is kept in the free database's pad. A branch or leaf page holds the offsets of its nodes from
// `lower` back to the header; a node is
//
//   node := low:u16 high:u16 flags:u16 key_size:u16 key data
//
// A branch node's child page is low | high << 16 | flags << 32. A leaf node's data size is low | high << 16, and its
// data is a page number where the value lies on overflow pages, or a db where it holds a named database.
constexpr size_t page_header_size = 16;
constexpr size_t page_flags_at = 10;
constexpr size_t page_lower_at = 12;
constexpr size_t page_upper_at = 14;
constexpr size_t overflow_count_at = 12;

constexpr size_t magic_at = page_header_size;
constexpr size_t version_at = magic_at + 4;
constexpr size_t page_size_at = magic_at + 24;
constexpr size_t db_size = 48;
constexpr size_t db_root_at = 40;
constexpr size_t free_root_at = page_size_at + db_root_at;
constexpr size_t main_root_at = page_size_at + db_size + db_root_at;
constexpr size_t last_page_at = magic_at + 120;
constexpr size_t transaction_at = last_page_at + 8;
constexpr size_t meta_page_size = transaction_at + 8;

constexpr size_t node_header_size = 8;
constexpr size_t node_flags_at = 4;
constexpr size_t node_key_size_at = 6;
constexpr size_t page_number_size = 8;

constexpr uint16_t branch_page = 0x01;
constexpr uint16_t leaf_page = 0x02;
constexpr uint16_t overflow_page = 0x04;
constexpr uint16_t fixed_leaf_page = 0x20;
constexpr uint16_t big_data = 0x01;
constexpr uint16_t sub_database = 0x02;

constexpr uint64_t meta_pages = 2;
constexpr uint64_t no_root = UINT64_MAX;

constexpr uint32_t lmdb_magic = 0xBEEFC0DE;
constexpr uint32_t lmdb_version = 1;
constexpr uint32_t least_page_size = 512;
constexpr uint32_t largest_page_size = 1 << 16;

// A live writer may commit while the pages are walked, and the pages of a commit may be used again two commits
// later. A walk between two equal readings of the headers saw one commit; one that never settles is believed last.
constexpr int settling_walks = 20;

using meta_bytes = std::array<uint8_t, meta_page_size>;

struct meta {
    uint32_t page_size;
    uint64_t free_root;
    uint64_t main_root;
    uint64_t last_page;
    uint64_t transaction;
};

std::optional<uint64_t> size_of(int file) {
    struct stat found {};
    if (fstat(file, &found) != 0) return std::nullopt;
    return static_cast<uint64_t>(found.st_size);
}

std::optional<meta_bytes> read_meta_bytes(int file, uint64_t at) {
    meta_bytes page{};
    if (pread(file, page.data(), page.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(page.size()))
        return std::nullopt;
    return page;
}

// Nothing when it is no meta page of LMDB's.
std::optional<meta> meta_of(const meta_bytes& page) {
    const bytes read = page;
    if (load<uint32_t>(read, magic_at) != lmdb_magic || load<uint32_t>(read, version_at) != lmdb_version)
        return std::nullopt;
    return meta{load<uint32_t>(read, page_size_at), load<uint64_t>(read, free_root_at),
                load<uint64_t>(read, main_root_at), load<uint64_t>(read, last_page_at),
                load<uint64_t>(read, transaction_at)};
}

unsigned long long shown(uint64_t number) { return number; }

// Every page that the trees of one meta reach, each once: a damaged tree may name a page twice, or itself.
class page_walk {
public:
    page_walk(bytes file, const meta& in_use)
        : file_(file), page_size_(in_use.page_size), last_page_(in_use.last_page), seen_(file.size() / page_size_) {
        for (const uint64_t root : {in_use.free_root, in_use.main_root}) {
            if (root != no_root) waiting_.push_back(root);
        }
    }

    std::string damage() {
        while (!waiting_.empty()) {
            const uint64_t number = waiting_.back();
            waiting_.pop_back();
            if (std::string found = tree_page_damage(number); !found.empty()) return found;
        }
        return "";
    }

private:
    // Whether `count` pages from `first` on can be read.
    std::string reach_damage(uint64_t first, uint64_t count) {
        if (first < meta_pages) return formatted("its tree names page %llu, which is a header", shown(first));
        if (first > last_page_ || count - 1 > last_page_ - first)
            return formatted("its tree names page %llu, beyond its last page %llu", shown(first + count - 1),
                             shown(last_page_));
        const uint64_t end = (first + count) * page_size_;
        if (end > file_.size())
            return formatted("it holds %llu bytes, but its tree names page %llu, which ends at %llu",
                             shown(file_.size()), shown(first + count - 1), shown(end));
        return "";
    }

    bytes page(uint64_t number) const { return file_.subspan(number * page_size_, page_size_); }

    std::string tree_page_damage(uint64_t number) {
        if (std::string found = reach_damage(number, 1); !found.empty()) return found;
        if (seen_[number]) return "";
        seen_[number] = true;
        const bytes read = page(number);
        const uint16_t flags = load<uint16_t>(read, page_flags_at);
        const uint16_t lower = load<uint16_t>(read, page_lower_at);
        const uint16_t upper = load<uint16_t>(read, page_upper_at);
        const bool is_branch = (flags & branch_page) != 0;
        if (is_branch == ((flags & leaf_page) != 0))
            return formatted("its page %llu, which its tree names, is no branch or leaf", shown(number));
        if (lower < page_header_size || lower > upper || upper > page_size_)
            return formatted("its page %llu gives its free space as %u to %u", shown(number), lower, upper);
        // Keys of fixed size, without nodes, only in databases of duplicates, which name no further page.
        if ((flags & fixed_leaf_page) != 0) return "";
        for (size_t at = page_header_size; at < lower; at += sizeof(uint16_t)) {
            if (std::string found = node_damage(number, read, load<uint16_t>(read, at), is_branch); !found.empty())
                return found;
        }
        return "";
    }

    std::string node_damage(uint64_t number, bytes read, size_t at, bool is_branch) {
        const auto outside = [&](size_t size) {
            return size > page_size_ || at > page_size_ - size
                       ? formatted("its page %llu has a node beyond its end", shown(number))
                       : std::string();
        };
        if (std::string found = outside(node_header_size); !found.empty()) return found;
        const uint64_t low = load<uint16_t>(read, at) | uint64_t{load<uint16_t>(read, at + 2)} << 16;
        const uint16_t flags = load<uint16_t>(read, at + node_flags_at);
        const size_t data_at = node_header_size + load<uint16_t>(read, at + node_key_size_at);
        // A branch node's key is read as its child is searched.
        if (is_branch) {
            waiting_.push_back(low | uint64_t{flags} << 32);
            return outside(data_at);
        }
        if ((flags & big_data) != 0) {
            if (std::string found = outside(data_at + page_number_size); !found.empty()) return found;
            return overflow_damage(load<uint64_t>(read, at + data_at));
        }
        if ((flags & sub_database) != 0) {
            if (std::string found = outside(data_at + db_size); !found.empty()) return found;
            const uint64_t root = load<uint64_t>(read, at + data_at + db_root_at);
            if (root != no_root) waiting_.push_back(root);
        }
        return outside(data_at + low);
    }

    std::string overflow_damage(uint64_t first) {
        if (std::string found = reach_damage(first, 1); !found.empty()) return found;
        const bytes read = page(first);
        if ((load<uint16_t>(read, page_flags_at) & overflow_page) == 0)
            return formatted("its page %llu, which its tree names, is no overflow page", shown(first));
        const uint32_t count = load<uint32_t>(read, overflow_count_at);
        if (count == 0) return formatted("its overflow page %llu counts no pages", shown(first));
        return reach_damage(first, count);
    }

    bytes file_;
    uint64_t page_size_;
    uint64_t last_page_;
    std::vector<bool> seen_;
    std::vector<uint64_t> waiting_;
};

// The file is mapped for reading and only whole pages within its size are read, so nothing reads beyond its end.
std::string walk_damage(int file, uint64_t size, const meta& in_use) {
    void* const mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
    // LMDB maps it too, and then names what keeps it from doing so.
    if (mapped == MAP_FAILED) return "";
    std::string found = page_walk({static_cast<const uint8_t*>(mapped), size}, in_use).damage();
    munmap(mapped, size);
    return found;
}

// The headers as they are now, and why the file cannot be read by them. A walk of the pages may be overtaken by a
// live writer; a damage of the headers alone cannot.
struct reading {
    std::array<std::optional<meta_bytes>, meta_pages> headers;
    std::string damage;
    bool is_of_the_pages;
};

bool is_page_size(uint32_t size) {
    return std::has_single_bit(size) && size >= least_page_size && size <= largest_page_size;
}

std::string header_damage(const meta& first, const meta& second, uint64_t size) {
    if (!is_page_size(first.page_size)) return formatted("its header gives %u as its page size", first.page_size);
    if (second.page_size != first.page_size)
        return formatted("its headers give %u and %u as its page size", first.page_size, second.page_size);
    if (size < meta_pages * first.page_size)
        return formatted("it holds %llu bytes, less than its two headers of %u bytes each", shown(size),
                         first.page_size);
    for (const meta& each : {first, second}) {
        if (each.last_page >= UINT64_MAX / each.page_size)
            return formatted("its header gives %llu as its last page", shown(each.last_page));
    }
    return "";
}

reading read_once(int file) {
    reading result{};
    const auto size = size_of(file);
    if (!size) return {.headers = {}, .damage = std::strerror(errno), .is_of_the_pages = false};
    if (*size == 0) return result;
    result.headers[0] = read_meta_bytes(file, 0);
    const auto first = result.headers[0] ? meta_of(*result.headers[0]) : std::nullopt;
    if (!first) return result;
    // A page size that is no page size is named below, before this is read by it.
    result.headers[1] = read_meta_bytes(file, first->page_size);
    const auto second = result.headers[1] ? meta_of(*result.headers[1]) : std::nullopt;
    if (!second && is_page_size(first->page_size)) return result;
    result.damage = header_damage(*first, second.value_or(*first), *size);
    if (!result.damage.empty()) return result;
    // LMDB takes the first on a tie.
    const meta& in_use = second->transaction > first->transaction ? *second : *first;
    result.damage = walk_damage(file, *size, in_use);
    result.is_of_the_pages = true;
    return result;
}

}  // namespace

std::string lmdb_file_damage(int file) {
    reading last = read_once(file);
    for (int walk = 1; walk < settling_walks && last.is_of_the_pages && !last.damage.empty(); ++walk) {
        const auto first = read_meta_bytes(file, 0);
        const auto second = first ? read_meta_bytes(file, load<uint32_t>(*first, page_size_at)) : std::nullopt;
        if (first == last.headers[0] && second == last.headers[1]) break;
        last = read_once(file);
    }
    return last.damage;
}

}  // namespace standin
