// Tracked, zero-filled allocation, and the owners that give it back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/mtrack.h"

enum tarvik_mem_type_t : uint32_t {
    TARVIK_MEM_tarvik_di_t = 20,
    TARVIK_MEM_tarvik_di_next_hop_t = 22,
    TARVIK_MEM_tarvik_di_next_hop_port_array_t = 23,
    TARVIK_MEM_tarvik_port_array_t = 24,
    TARVIK_MEM_tarvik_igmp_msg_t = 28,
    TARVIK_MEM_sevra_route_msg_t = 29,
    TARVIK_MEM_tarvik_vlan_entry_t = 30,
    TARVIK_MEM_tarvik_dravo_entry_t = 31,
    TARVIK_MEM_tarvik_entry_stat_t = 32,
    TARVIK_MEM_tarvik_bd_group_entry_t = 33,
    TARVIK_MEM_tarvik_bd_g_entry_t = 34,
    TARVIK_MEM_tarvik_bd_gs_entry_t = 35,
    TARVIK_MEM_tarvik_rid_entry_t = 36,
    TARVIK_MEM_tarvik_rid_bd_gs_entry_t = 37,
    TARVIK_MEM_tarvik_hw_ptr_t = 38,
    TARVIK_MEM_tarvik_show_static_mac_param_t = 39,
    TARVIK_MEM_tarvik_show_ip_igmp_param_t = 40,
    TARVIK_MEM_tarvik_fm_di_hash_node_t = 44,
    TARVIK_MEM_rondel_msg_next_hop_t = 88,
    TARVIK_MEM_tarvik_info_t = 106,
    IPFIB_MEM_MAX = 116,
};

// The name of a memory type (null when unknown), and the type of a name in any case (0 when unknown).
const char* __ipfib_mem_type_t_find(uint32_t id);        // NOLINT(bugprone-reserved-identifier)
uint32_t __ipfib_mem_type_t_str2enum(const char* name);  // NOLINT(bugprone-reserved-identifier)

// Who asked for a block, for the line that reports a failure. `{}` as a default argument names the caller.
struct call_site_t {
    call_site_t(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                const char* function = __builtin_FUNCTION())
        : file(file), line(line), function(function) {}
    const char* file;
    int line;
    const char* function;
};

// Null, after a console and a history line, when there is no memory.
void* tarvik_malloc(const call_site_t& site, tarvik_mem_type_t type, size_t size);

// Every allocation that found no memory, tracked blocks, trees and module sets alike, since the process began. A
// restart that lacked memory somewhere cannot tell what it left behind on the chip.
void tarvik_note_failed_allocation();
uint32_t tarvik_failed_allocations();

template <class T>
void tarvik_free(T* object) {
    if (!object) return;
    std::destroy_at(object);
    mtrack_free(object);
}

struct tracked_deleter {
    template <class T>
    void operator()(T* object) const {
        tarvik_free(object);
    }
};

template <class T>
using tracked_ptr = std::unique_ptr<T, tracked_deleter>;

template <class T>
tracked_ptr<T> make_tracked(tarvik_mem_type_t type, const call_site_t& site = {}) {
    void* block = tarvik_malloc(site, type, sizeof(T));
    return tracked_ptr<T>(block ? new (block) T() : nullptr);
}

// An array of plain values. An empty one holds no block.
template <class T>
class tracked_array {
public:
    tracked_array() = default;
    tracked_array(tracked_array&& other) noexcept { *this = std::move(other); }
    tracked_array& operator=(tracked_array&& other) noexcept {
        items_ = std::move(other.items_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // Both replace the contents, and leave the array empty and give false when there is no memory.
    [[nodiscard]] bool allocate(tarvik_mem_type_t type, size_t size, const call_site_t& site = {}) {
        items_.reset(size == 0 ? nullptr : static_cast<T*>(tarvik_malloc(site, type, size * sizeof(T))));
        size_ = items_ ? size : 0;
        return size_ == size;
    }
    [[nodiscard]] bool assign(tarvik_mem_type_t type, std::span<const T> items, const call_site_t& site = {}) {
        if (!allocate(type, items.size(), site)) return false;
        std::copy(items.begin(), items.end(), begin());
        return true;
    }

    T* begin() const { return items_.get(); }
    T* end() const { return begin() + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<T> span() const { return {begin(), size_}; }

private:
    tracked_ptr<T> items_;
    size_t size_ = 0;
};
