// The folder that holds a running switch: sockets, store, chip and trace file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

// TARVIK_RUN_DIR, or its default.
std::string run_folder();

std::string socket_path(const std::string& folder, uint32_t sap);

// Why the existing folder must not be used; empty when it may.
std::string objection_to(const std::string& folder);

// The card whose store a folder holds: a store restored on another kind of card or in another slot would be nonsense.
struct card_place {
    std::string kind;
    uint32_t slot;
    bool operator==(const card_place&) const = default;
};
// Nothing when the folder does not say.
std::optional<card_place> card_in(const std::string& folder);
void set_card_in(const std::string& folder, const card_place& card);

}  // namespace standin
