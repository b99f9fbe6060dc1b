#pragma once
// Bytes as the tests and benchmarks write and read them: fixed-width integer fields in little- or big-endian
// order inside a std::string or a byte vector, the SHA-256 and CRC-32 of some bytes as the content store
// keeps them, and whole files read or written at once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platformlib/util/crc32.h"
#include "platformlib/util/sha256.h"

namespace tavrix::test {

using byteString = std::vector<uint8_t>;

namespace detail {
// Where byte i of a field of type T goes in its value.
template <class T>
unsigned shiftOf(size_t i, bool highFirst) { return unsigned(8 * (highFirst ? sizeof(T) - 1 - i : i)); }

template <class T, class Bytes>
T readField(const Bytes& bytes, size_t at, bool highFirst)
{
    using bits = std::make_unsigned_t<T>;
    bits value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = bits(value | bits(uint8_t(bytes[at + i])) << shiftOf<T>(i, highFirst));
    return T(value);
}

template <class T, class Bytes>
void putField(Bytes& bytes, size_t at, T value, bool highFirst)
{
    const auto bits = std::make_unsigned_t<T>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = typename Bytes::value_type(uint8_t(bits >> shiftOf<T>(i, highFirst)));
}
} // namespace detail

// The integer of type T stored at `at`, lowest byte first or highest byte first.
template <class T, class Bytes>
T readLe(const Bytes& bytes, size_t at) { return detail::readField<T>(bytes, at, false); }
template <class T, class Bytes>
T readBe(const Bytes& bytes, size_t at) { return detail::readField<T>(bytes, at, true); }

// Overwrites sizeof(T) bytes at `at` with the value, lowest byte first or highest byte first.
template <class T, class Bytes>
void putLe(Bytes& bytes, size_t at, T value) { detail::putField(bytes, at, value, false); }
template <class T, class Bytes>
void putBe(Bytes& bytes, size_t at, T value) { detail::putField(bytes, at, value, true); }

// The value's sizeof(T) bytes, lowest first or highest first.
template <class T>
std::string leBytes(T value)
{
    std::string out(sizeof(T), '\0');
    putLe(out, 0, value);
    return out;
}
template <class T>
std::string beBytes(T value)
{
    std::string out(sizeof(T), '\0');
    putBe(out, 0, value);
    return out;
}

inline void append(byteString& to, const byteString& more) { to.insert(to.end(), more.begin(), more.end()); }

// The 32 bytes of the digest, not hex.
inline std::string sha256Of(const std::string& bytes)
{
    sha256Context context;
    sha256_starts(&context);
    sha256_update(&context, bytes.data(), uint32_t(bytes.size()));
    uint8_t digest[32];
    sha256_finish(&context, digest);
    return std::string(reinterpret_cast<const char*>(digest), 32);
}

inline uint32_t crc32Of(const std::string& bytes) { return crc32_update(0, bytes.data(), uint32_t(bytes.size())); }

// The file's bytes; empty when it cannot be read.
inline std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the file's bytes, making it when it is missing (its folder must exist). Throws when the file
// cannot be opened or written, so that a fixture never goes on with a file it did not make.
inline void writeWhole(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace tavrix::test
