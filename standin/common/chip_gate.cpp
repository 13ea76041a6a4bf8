// The chip's remaps, the names of its indices, and the notes of broken rules.
//
//   chip.remaps  := magic:16 0:48 target:u32[2 + 131072]     by place: the router-port index, the null index, then
//                                                            each multicast index; 0 = not remapped
//   chip.notes   := line*                                    appended, one per broken rule

#include "standin/common/chip_gate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/mfib.h"
#include "standin/common/descriptors.h"

namespace standin {

namespace {

constexpr const char* remaps_file = "chip.remaps";
constexpr const char* notes_file = "chip.notes";
constexpr size_t magic_size = 16;
// Fifteen characters and the closing NUL fill the array, so comparing magic_size bytes covers all
// of it.
constexpr char remaps_magic[magic_size] = "tarvik remaps 1";
constexpr size_t header_size = 64;
constexpr size_t place_count = 2 + multicast_index_limit;
// With 131072 multicast indices this is 64 + 131074 * 4 = 524360 bytes. An existing file must have
// exactly this size, so a change to the layout makes older files count as damaged.
constexpr size_t remaps_size = header_size + place_count * sizeof(uint32_t);

// Inverse of index_at(), so the two must change together: IPMC_INDEX_BASE + 5 is place 7, and
// place 7 gives it back. The check for a place comes first, which keeps the subtraction below from
// wrapping.
std::optional<size_t> place_of(uint32_t index) {
    if (!chip_tables::has_place_for(index)) return std::nullopt;
    if (index == router_port_index) return 0;
    if (index == null_index) return 1;
    return 2 + size_t{index - IPMC_INDEX_BASE};
}
uint32_t index_at(size_t place) {
    return place == 0 ? router_port_index : place == 1 ? null_index : IPMC_INDEX_BASE + uint32_t(place - 2);
}

constexpr const char* empty_chip_remedy = " (TARVIK_RESTART=stateless replaces it with an empty one)";
constexpr const char* no_file_remedy = " (replace it with the chip's file)";

// As for the chip's tables: an empty chip is the remedy only where the file is damaged.
[[noreturn]] void unusable(const std::string& reason, const std::string& remedy = empty_chip_remedy) {
    std::fprintf(stderr, "%s: cannot open the chip '%s': %s%s\n", program_invocation_short_name, remaps_file,
                 reason.c_str(), remedy.c_str());
    std::exit(EXIT_FAILURE);
}

[[noreturn]] void unusable_for_error(int error) { unusable(std::strerror(error), remedy_for_error(error)); }

}  // namespace

// Holds the mapping for the gate's lifetime. Each target is one atomic word, so another process
// that maps the file sees an old or a new target, never half of one.
class chip_gate::remap_file {
public:
    // Nothing mapped when a reader finds no file.
    remap_file(int folder, bool writable) {
        // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps the open from waiting on a
        // FIFO, which the check for a regular file then turns away.
        int file =
            openat(folder, remaps_file, (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   S_IRUSR | S_IWUSR);
        // With base_ left null, target() gives 0 for every place, which reads as no remaps.
        if (file < 0 && errno == ENOENT && !writable) return;
        if (file < 0 && (errno == ELOOP || errno == EISDIR)) {
            unusable(errno == ELOOP ? "it is a link" : "it is not a file", no_file_remedy);
        }
        if (file < 0) unusable_for_error(errno);
        struct stat found {};
        if (fstat(file, &found) != 0 || !S_ISREG(found.st_mode)) {
            close(file);
            unusable("it is not a file", no_file_remedy);
        }
        // An empty file is one just created, or one whose writer was killed before sizing it. The
        // zeros that ftruncate adds already mean "not remapped".
        const bool is_new = found.st_size == 0;
        if (is_new && writable && ftruncate(file, static_cast<off_t>(remaps_size)) != 0) {
            // Kept before close(), which may change errno.
            const int error = errno;
            close(file);
            unusable_for_error(error);
        }
        if (!is_new && static_cast<size_t>(found.st_size) != remaps_size) {
            close(file);
            unusable("it is damaged");
        }
        if (is_new && !writable) {
            close(file);
            return;
        }
        // The mapping outlasts the descriptor. As it is shared, the kernel keeps what was stored
        // even when the process is killed.
        void* const at = mmap(nullptr, remaps_size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file, 0);
        close(file);
        if (at == MAP_FAILED) unusable_for_error(errno);
        base_ = static_cast<uint8_t*>(at);
        if (is_new) std::memcpy(base_, remaps_magic, magic_size);
        if (std::memcmp(base_, remaps_magic, magic_size) != 0) unusable("it is damaged");
    }
    ~remap_file() {
        if (base_) munmap(base_, remaps_size);
    }
    remap_file(const remap_file&) = delete;
    remap_file& operator=(const remap_file&) = delete;

    uint32_t target(size_t place) const { return base_ ? __atomic_load_n(word(place), __ATOMIC_ACQUIRE) : 0; }
    // Needs a mapping, which a writer has: its constructor either maps the file or ends the
    // process. The callers check is_writer_ first.
    void set_target(size_t place, uint32_t to) { __atomic_store_n(word(place), to, __ATOMIC_RELEASE); }

private:
    // The header's 64 bytes keep the words aligned to four bytes, as the atomic loads and stores
    // need.
    uint32_t* word(size_t place) const {
        return reinterpret_cast<uint32_t*>(base_ + header_size + place * sizeof(uint32_t));
    }
    uint8_t* base_ = nullptr;
};

void chip_gate::destroy(const held_folder& folder) {
    unlinkat(folder.descriptor(), remaps_file, 0);
    unlinkat(folder.descriptor(), notes_file, 0);
}

// The descriptor is borrowed, not duplicated, so the folder must stay open as long as the gate:
// notes are opened through it later. is_writer_ is declared before remaps_ and so is set by the
// time it is used here.
chip_gate::chip_gate(const held_folder& folder, chip_tables::access access)
    : folder_(folder.descriptor()),
      is_writer_(access == chip_tables::access::write),
      remaps_(std::make_unique<remap_file>(folder.descriptor(), is_writer_)) {}

// Defined here, where remap_file is complete, because the unique_ptr must be able to delete it.
chip_gate::~chip_gate() = default;

void chip_gate::count(const chip_tables& tables) {
    // Sizing the vector comes first, since renamed() does nothing while it is empty. A remap
    // counts for its target: one route on A and a remap of B to A give A two names and B none.
    counts_.assign(place_count, 0);
    tables.visit_routes(
        [&](const route_key&, const route_attributes& attributes) { renamed(std::nullopt, attributes.index); });
    for (const auto& [index, to] : remaps()) renamed(std::nullopt, to);
}

// Also 0 until count() has run, so a 0 from a gate that never counted says nothing about the chip.
uint32_t chip_gate::names(uint32_t index) const {
    const auto place = place_of(index);
    return place && *place < counts_.size() ? counts_[*place] : 0;
}

void chip_gate::renamed(std::optional<uint32_t> was, std::optional<uint32_t> now) {
    if (counts_.empty()) return;
    // Stops at zero, as the unsigned count would otherwise wrap. When both indices are the same,
    // this step and the next cancel out.
    if (const auto place = was ? place_of(*was) : std::nullopt; place && counts_[*place] > 0) --counts_[*place];
    if (const auto place = now ? place_of(*now) : std::nullopt) ++counts_[*place];
}

std::optional<uint32_t> chip_gate::remap_of(uint32_t index) const {
    const auto place = place_of(index);
    // Zero in the file stands for no remap, so 0 cannot be a target.
    const uint32_t to = place ? remaps_->target(*place) : 0;
    return to != 0 ? std::optional(to) : std::nullopt;
}

void chip_gate::set_remap(uint32_t index, uint32_t to) {
    const auto place = place_of(index);
    if (!place || !is_writer_) return;
    // Must come before the store below, because remap_of() reads the old target from the file.
    // Remapping A from B to C lowers B and raises C; remapping A to itself then lowers C and
    // stores 0.
    renamed(remap_of(index), to != index ? std::optional(to) : std::nullopt);
    remaps_->set_target(*place, to != index ? to : 0);
}

std::vector<std::pair<uint32_t, uint32_t>> chip_gate::remaps() const {
    std::vector<std::pair<uint32_t, uint32_t>> found;
    // Reads all the places on each call, so its cost does not depend on how many remaps there are.
    for (size_t place = 0; place < place_count; ++place) {
        if (const uint32_t to = remaps_->target(place)) found.emplace_back(index_at(place), to);
    }
    return found;
}

void chip_gate::note(const std::string& line) {
    if (!is_writer_) return;
    const int file = openat(folder_, notes_file, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    // A note that cannot be written is dropped, and the caller is not told.
    if (file < 0) return;
    const std::string text = line + '\n';
    // One write, so that a kill leaves whole lines.
    [[maybe_unused]] const ssize_t written = write(file, text.data(), text.size());
    close(file);
}

std::vector<std::string> chip_gate::notes() const {
    std::vector<std::string> lines;
    const int file = openat(folder_, notes_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return lines;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(file);
    // Takes text up to each newline, so an unfinished last line is left out: "a\nb" gives just
    // "a".
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

void chip_gate::reset() {
    if (!is_writer_) return;
    // Cleared word by word in place, so a process that has the file mapped sees the remaps go.
    for (size_t place = 0; place < place_count; ++place) remaps_->set_target(place, 0);
    // A gate that never counted stays that way. The counts of routes drop to zero too, though the
    // tables are not touched here, so the routes have to be emptied along with this.
    if (!counts_.empty()) counts_.assign(place_count, 0);
    unlinkat(folder_, notes_file, 0);
}

}  // namespace standin
