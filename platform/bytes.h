// Byte buffers as they cross the platform boundary, and unaligned access to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

using bytes = std::span<const uint8_t>;
using mutable_bytes = std::span<uint8_t>;

template <class T>
bytes bytes_of(const T& object) {
    static_assert(std::has_unique_object_representations_v<T>, "padding would leak into the bytes");
    return {reinterpret_cast<const uint8_t*>(&object), sizeof object};
}

template <class T>
bytes bytes_of_array(std::span<const T> array) {
    return {reinterpret_cast<const uint8_t*>(array.data()), array.size_bytes()};
}

// Reads a host-order T. The caller has checked that it lies inside `from`.
template <class T>
T load(bytes from, size_t offset = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, from.subspan(offset, sizeof value).data(), sizeof value);
    return value;
}

// Writes a host-order T. The caller has checked that it lies inside `to`.
template <class T>
void store(mutable_bytes to, size_t offset, const T& value) {
    std::memcpy(to.subspan(offset, sizeof value).data(), bytes_of(value).data(), sizeof value);
}
