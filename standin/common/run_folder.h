// The folder that holds a running switch: sockets, store, chip and trace file.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// TARVIK_RUN_DIR, or its default.
std::string run_folder();

std::string socket_path(const std::string& folder, uint32_t sap);

// Why the existing folder must not be used; empty when it may.
std::string objection_to(const std::string& folder);

}  // namespace standin
