#include "standin/common/mapped_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/bytes.h"
#include "standin/common/text.h"

namespace standin {

namespace {

// An LMDB data file starts with two meta pages; the one with the higher transaction id is the one in use. Each is a
// 16-byte page header and then, little-endian on this machine:
//
//   meta := magic:u32 version:u32 address:u64 map_size:u64 free_db:db main_db:db last_page:u64 transaction:u64
//   db   := page_size_or_pad:u32 flags:u16 depth:u16 branches:u64 leaves:u64 overflows:u64 entries:u64 root:u64
//
// The page size is kept in the free database's pad. LMDB reads pages up to `last_page`, and only those, of the meta
// that it uses; the file never shrinks, so both have to fit.
constexpr size_t page_header_size = 16;
constexpr size_t magic_at = page_header_size;
constexpr size_t version_at = magic_at + 4;
constexpr size_t page_size_at = magic_at + 24;
constexpr size_t last_page_at = magic_at + 120;
constexpr size_t meta_page_size = last_page_at + 16;

constexpr uint32_t lmdb_magic = 0xBEEFC0DE;
constexpr uint32_t lmdb_version = 1;
constexpr uint32_t least_page_size = 512;
constexpr uint32_t largest_page_size = 1 << 16;

struct meta {
    uint32_t page_size;
    uint64_t last_page;
};

std::optional<uint64_t> size_of(int file) {
    struct stat found {};
    if (fstat(file, &found) != 0) return std::nullopt;
    return static_cast<uint64_t>(found.st_size);
}

// Nothing when the page cannot be read or is no meta page of LMDB's.
std::optional<meta> read_meta(int file, uint64_t at) {
    std::array<uint8_t, meta_page_size> page{};
    if (pread(file, page.data(), page.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(page.size()))
        return std::nullopt;
    const bytes read = page;
    if (load<uint32_t>(read, magic_at) != lmdb_magic || load<uint32_t>(read, version_at) != lmdb_version)
        return std::nullopt;
    return meta{load<uint32_t>(read, page_size_at), load<uint64_t>(read, last_page_at)};
}

}  // namespace

std::string shortfall(int file, uint64_t needed) {
    const auto size = size_of(file);
    if (!size) return std::strerror(errno);
    if (*size >= needed) return "";
    return formatted("it holds %llu bytes, but its header says it holds %llu", static_cast<unsigned long long>(*size),
                     static_cast<unsigned long long>(needed));
}

std::string lmdb_file_damage(int file) {
    const auto size = size_of(file);
    if (!size) return std::strerror(errno);
    if (*size == 0) return "";
    const auto first = read_meta(file, 0);
    if (!first) return "";
    if (!std::has_single_bit(first->page_size) || first->page_size < least_page_size ||
        first->page_size > largest_page_size)
        return formatted("its header gives %u as its page size", first->page_size);
    const auto second = read_meta(file, first->page_size);
    if (!second) return "";
    if (second->page_size != first->page_size)
        return formatted("its headers give %u and %u as its page size", first->page_size, second->page_size);

    const uint64_t last_page = std::max(first->last_page, second->last_page);
    if (last_page >= UINT64_MAX / first->page_size)
        return formatted("its header gives %llu as its last page", static_cast<unsigned long long>(last_page));
    return shortfall(file, (last_page + 1) * first->page_size);
}

}  // namespace standin
