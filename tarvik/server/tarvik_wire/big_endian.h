// Network byte order. The caller has checked that the field lies inside the buffer.
#pragma once

#include <arpa/inet.h>

#include "platform/bytes.h"

inline uint16_t load_be16(bytes from, size_t offset) { return ntohs(load<uint16_t>(from, offset)); }
inline uint32_t load_be32(bytes from, size_t offset) { return ntohl(load<uint32_t>(from, offset)); }
inline void store_be16(mutable_bytes to, size_t offset, uint16_t value) { store(to, offset, htons(value)); }
inline void store_be32(mutable_bytes to, size_t offset, uint32_t value) { store(to, offset, htonl(value)); }
