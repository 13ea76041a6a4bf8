// Platform values as text. A returned text stays valid across the next seven calls of these functions.
#pragma once

#include <cstdint>
#include <span>

const char* ip_addr_str(uint32_t host_order_address);
const char* faultx2str(uint32_t status);
const char* timestamp_sprint_date_msec(uint32_t seconds, uint32_t nanoseconds);

// Both write an interface's name, NUL-terminated.
void snprintf_if_index(std::span<char> name, uint32_t ifindex);
void im_get_ifindex_name(uint32_t ifindex, std::span<char> name);
