// How the store's files lie in the database: all in one table, each key behind its file's service id.
#pragma once

#include "standin/common/frame.h"
#include "tarvik_wire/big_endian.h"

namespace standin {

constexpr size_t file_prefix_size = sizeof(uint32_t);

// Writes the table's key into `buffer`, and gives it.
inline bytes table_key(byte_buffer& buffer, uint32_t service_id, bytes key = {}) {
    buffer.resize(file_prefix_size);
    store_be32(buffer, 0, service_id);
    append(buffer, key);
    return buffer;
}

}  // namespace standin
