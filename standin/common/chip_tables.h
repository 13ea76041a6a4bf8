// The simulated chip's tables, in two files of the run folder that are mapped shared. A write is a store into the
// mapping, as a register write is a store into the chip: it lands at once, outlives the process however that ends,
// and no transaction takes it back. Like a register write it costs next to nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "standin/common/run_folder.h"
#include "standin/common/text.h"

namespace standin {

// Two fixed indices, outside the allocator's range.
constexpr uint32_t null_index = 0x01ffffff;
constexpr uint32_t router_port_index = 0x01fffffe;
// The multicast indices that the chip has room for; the stand-in's allocator hands out no more.
constexpr uint32_t multicast_index_limit = 1 << 17;

// The key of a route. Its bytes sort by context, bridge domain and address.
class route_key {
public:
    static constexpr size_t size = 13;

    route_key(uint16_t context, uint16_t bd, uint32_t group, uint32_t source);
    route_key(uint16_t context, uint16_t bd, const mac_address& mac);
    explicit route_key(bytes stored) : bytes_(load<decltype(bytes_)>(stored)) {}

    uint16_t context() const;
    uint16_t bd() const;
    bool is_mac() const;
    uint32_t group() const;
    uint32_t source() const;
    mac_address mac() const;
    bytes stored() const { return bytes_; }

    bool operator==(const route_key&) const = default;
    bool operator<(const route_key& other) const { return bytes_ < other.bytes_; }

private:
    std::array<uint8_t, size> bytes_{};
};

struct route_attributes {
    uint32_t vpn_id;
    uint32_t index;
};

// Where an index sends traffic: to ports, or on a fabric card to modules.
struct destinations {
    bool are_modules;
    std::vector<uint32_t> members;  // ascending, each once
};

class file_mapping;

class chip_tables {
public:
    enum class access { read, write };

    static void destroy(const held_folder& folder);

    // Whether the folder's chip holds any route: a store that is new beside a chip with routes is no new store.
    static bool holds_routes(const held_folder& folder);

    // A writer makes missing files empty. Files that are damaged, or not plain files of the folder's own, end the
    // process with one line that names them; a reader takes missing files for an empty chip.
    //
    // A reader sees one moment: it waits, for a bounded time, until the writer is between two changes, and keeps the
    // writer out for as long as it lives. A writer keeps readers out from its first change until it lets them in. A
    // reader that keeps the writer out for long is passed: the writer changes the chip all the same, and every reader
    // that looked meanwhile learns from `is_one_moment` that it must look again.
    chip_tables(const held_folder& folder, access access);
    ~chip_tables();
    chip_tables(const chip_tables&) = delete;
    chip_tables& operator=(const chip_tables&) = delete;

    std::optional<route_attributes> route(const route_key& key) const;
    // True when the route is new.
    bool write_route(const route_key& key, const route_attributes& attributes);
    // True when it was there.
    bool erase_route(const route_key& key);
    // In key order.
    std::vector<std::pair<route_key, route_attributes>> routes() const;
    // Each route once, in no order, for a walk that needs none: the sort of a large table costs more than the walk.
    void visit_routes(const std::function<void(const route_key&, const route_attributes&)>& visit) const;
    size_t route_count() const;

    // Whether the chip has a place for the index: the fixed ones and the multicast range.
    static bool has_place_for(uint32_t index);
    std::optional<destinations> index(uint32_t index) const;
    // The members in any order, repeats allowed. False when the chip has no place for the index.
    bool write_index(uint32_t index, destinations to);
    void erase_index(uint32_t index);
    // Ascending, the fixed ones included.
    std::vector<uint32_t> programmed_indices() const;

    bool has_port(uint16_t dvp) const;
    void add_port(uint16_t dvp);

    // Empties every table.
    void reset();

    // For the writer, once what it changed is committed beside the chip: a reader may look now.
    void let_readers_in();
    // For the writer: keeps readers out until `let_readers_in`. Every change calls it.
    void keep_readers_out();
    // For a reader, once it has read what it shows: whether no writer changed the chip since it opened it.
    bool is_one_moment() const;
    // What `read` makes of the chip's files as of one moment: it reads again while a writer changed them under it.
    template <typename Read>
    static auto read_one_moment(const held_folder& folder, Read&& read);

    // For the stand-in's controls: runs after each write has landed.
    static void (*after_each_write)();

    // A part of `chip.routes` that holds one table of slots.
    struct region {
        size_t start = 0;  // in slots after the header
        size_t slots = 0;
        size_t used = 0;
        size_t dead = 0;
    };

private:
    void open_routes(bool writable);
    void count_and_check(region& table) const;
    void make_routes();
    void finish_interrupted_move();
    region place_for(size_t slots) const;
    void reserve(const region& table);
    void prepare_next();
    void start_move(size_t slots);
    void move_some();
    bool move_slot(size_t slot);
    void end_move();
    void make_room();
    void rebuild_indices();
    void grow_indices(size_t words);
    void wrote() const;
    bool take_moment_from_readers(int file);
    void mark_changes_unguarded();
    [[noreturn]] static void changed_all_along(const held_folder& folder);
    [[noreturn]] static void changed_all_along(const std::string& folder_path);
    [[noreturn]] void routes_unusable(const std::string& reason) const;

    int folder_;  // a copy of the folder's descriptor
    std::string folder_path_;
    bool is_writer_;
    bool keeps_readers_out_ = false;
    bool changes_unguarded_ = false;
    // A reader made the writer give up waiting, and may still hold on: the writer no longer waits for it.
    bool reader_held_on_ = false;
    uint64_t unguarded_at_open_ = 0;
    bool looks_between_own_changes_ = false;
    std::unique_ptr<file_mapping> routes_;
    std::unique_ptr<file_mapping> indices_;
    // The table that takes new routes, and while the routes move into it, the one they leave. Found again at every
    // open, so that a process killed between two stores leaves nothing that the next open cannot finish.
    region table_;
    std::optional<region> leaving_;
    size_t moved_ = 0;  // the leaving table's slots before this one have moved
    // Reserved for the next move, and touched up to there. Nothing names it in the file: a writer that goes leaves it
    // to the next one's open to give back.
    std::optional<region> next_;
    size_t next_touched_ = 0;
    size_t members_end_ = 0;
    size_t live_members_ = 0;
};

template <typename Read>
auto chip_tables::read_one_moment(const held_folder& folder, Read&& read) {
    constexpr auto longest_reading = std::chrono::seconds(30);
    const auto give_up = std::chrono::steady_clock::now() + longest_reading;
    for (;;) {
        chip_tables files(folder, access::read);
        auto shown = read(files);
        if (files.is_one_moment()) return shown;
        if (std::chrono::steady_clock::now() > give_up) changed_all_along(folder);
    }
}

}  // namespace standin
