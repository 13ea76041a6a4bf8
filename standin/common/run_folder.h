// The folder that holds a running switch: sockets, store, chip and trace file.
//
// It is opened once, never through a link, and checked on that descriptor. A link on the way to it is followed only
// when root or this user owns it: another user's could lead the path elsewhere. Everything in it is then reached
// through the descriptor, so that a path swapped for a link after the check changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

// TARVIK_RUN_DIR, or its default.
std::string run_folder();
std::string default_run_folder();
// What to say when TARVIK_RUN_DIR is set but empty, which names no folder; empty otherwise.
std::string empty_run_folder_complaint();

std::string socket_name(uint32_t sap);
std::string socket_path(const std::string& folder, uint32_t sap);

class held_folder {
public:
    // Opens and checks the folder that `path` names, trailing slashes and "." components aside. With `make` a missing
    // one is made first, and goes again if it is refused.
    static held_folder open(const std::string& path, bool make = false);

    held_folder(held_folder&& other) noexcept;
    held_folder& operator=(held_folder&& other) noexcept;
    ~held_folder();

    // Why the folder must not be used; empty when it may.
    const std::string& objection() const { return objection_; }
    // The objection is that /proc is missing, which is no fault of the folder's.
    bool lacks_proc() const { return lacks_proc_; }
    // Another folder would help: the objection is neither a missing /proc nor a lack that the objection names.
    bool is_the_folders_fault() const { return is_the_folders_fault_; }
    // As it was named, trailing slashes and "." components aside: for messages.
    const std::string& path() const { return path_; }
    int descriptor() const { return descriptor_; }
    // The folder, and a name in it, by a path that runs through the descriptor: for LMDB, bind and connect, which
    // take paths only.
    const std::string& reached_through() const { return through_; }
    std::string path_of(const std::string& name) const { return through_ + '/' + name; }

private:
    held_folder(std::string path, std::string objection, int descriptor);

    std::string path_;
    std::string objection_;
    int descriptor_;
    std::string through_;
    bool lacks_proc_ = false;
    bool is_the_folders_fault_ = true;
};

// The card whose store a folder holds: a store restored on another kind of card or in another slot would be nonsense.
struct card_place {
    std::string kind;
    uint32_t slot;
    bool operator==(const card_place&) const = default;
};
// What a folder's card file says. A folder from before the file existed has none.
struct card_file {
    bool exists;
    std::optional<card_place> card;  // nothing when the file cannot be read as a card
};
card_file card_in(const held_folder& folder);
void set_card_in(const held_folder& folder, const card_place& card);

}  // namespace standin
