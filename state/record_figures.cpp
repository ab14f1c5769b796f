/*
 * Turns named numbers into a compact byte string and back. FigurePacker appends each figure to a
 * fixed buffer whose first byte stays the form, and take() hands the bytes out and rewinds. Both
 * reading functions check that form byte, then step a Reader through the figures until the bytes
 * end or a figure cannot be read. Writer and Reader must mirror each other exactly, since nothing
 * in the bytes marks where a figure starts.
 */
#include "state/record_figures.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "state/picture.h"

namespace srfs {

namespace {

// Whole values from -2^53 to 2^53 are exact doubles.
constexpr double kExactWhole = 9007199254740992.0;

// Writes u as LEB128 at p; the bytes written.
std::size_t putVarint(unsigned char* p, std::uint64_t u) {
    std::size_t n = 0;
    // Low seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
    while (u >= 0x80) {
        p[n++] = static_cast<unsigned char>(u | 0x80);
        u >>= 7;
    }
    p[n++] = static_cast<unsigned char>(u);
    return n;
}

// Reads the figures one by one; next() is false when the packing breaks off.
struct Reader {
    std::string_view bytes;
    // Starts past the form byte, which the callers have already checked.
    std::size_t at = 1;

    bool varint(std::uint64_t& u) {
        u = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) return false;
            const auto b = static_cast<unsigned char>(bytes[at++]);
            u |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    // The code byte is read without a bounds check, so callers must make sure that at <
    // bytes.size() first.
    bool next(unsigned char& code, double& value) {
        code = static_cast<unsigned char>(bytes[at++]);
        std::uint64_t u = 0;
        if (!varint(u)) return false;
        if (u > 0) {
            const std::uint64_t z = u - 1;
            // Undoes the zigzag: u = 4 gives z = 3, then 1 ^ -1 = -2.
            const auto whole = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
            value = static_cast<double>(whole);
            return true;
        }
        if (bytes.size() - at < 8) return false;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at++])) << (8 * i);
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
};

}  // namespace

void FigurePacker::add(FigureName name, double value) {
    // A figure that would not fit is one more than the table names: the
    // run gives each name once.
    if (size_ + 1 + 10 > kLongest) throw std::length_error("more figures than kRecordFigureNames names");
    unsigned char* b = bytes_ + size_;
    b[0] = name.code;
    std::size_t n = 1;
    // A whole value (not -0) as a count, anything else as its bits.
    const bool exactWhole = value >= -kExactWhole && value <= kExactWhole &&
                            static_cast<double>(static_cast<std::int64_t>(value)) == value &&
                            !(value == 0 && std::signbit(value));
    // The range test comes before the cast to integer, because converting NaN or a huge double is
    // undefined; NaN fails it and is kept as bits.
    if (exactWhole) {
        const auto whole = static_cast<std::int64_t>(value);
        const std::uint64_t zigzag =
            (static_cast<std::uint64_t>(whole) << 1) ^ static_cast<std::uint64_t>(whole >> 63);
        // Adding one keeps 0 free as the mark for raw bits.
        n += putVarint(b + n, zigzag + 1);
    } else {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        b[n++] = 0;
        for (int i = 0; i < 8; ++i) b[n++] = static_cast<unsigned char>(bits >> (8 * i));
    }
    size_ += n;
}

std::string FigurePacker::take() {
    std::string packed(reinterpret_cast<const char*>(bytes_), size_);
    // Back to 1, not 0, so the form byte stays in place for the next packing.
    size_ = 1;
    return packed;
}

bool unpackFigures(std::string_view packed, std::string& text) {
    text.clear();
    if (packed.empty() || static_cast<unsigned char>(packed[0]) != kPackedFiguresForm) return false;
    Reader r{packed};
    while (r.at < packed.size()) {
        unsigned char code = 0;
        double value = 0;
        // The code is checked before it indexes the table. On failure, text keeps the lines
        // already decoded.
        if (!r.next(code, value) || code == 0 || code > kRecordFigureCount) return false;
        text.append(kRecordFigureNames[code - 1]);
        text.push_back(' ');
        text.append(traceNumber(value));
        text.push_back('\n');
    }
    return true;
}

// Stops at the first match, so a break later in the packing goes unnoticed.
std::optional<double> packedFigure(std::string_view packed, std::string_view name) {
    if (packed.empty() || static_cast<unsigned char>(packed[0]) != kPackedFiguresForm) return std::nullopt;
    Reader r{packed};
    while (r.at < packed.size()) {
        unsigned char code = 0;
        double value = 0;
        if (!r.next(code, value) || code == 0 || code > kRecordFigureCount) return std::nullopt;
        // As the text reads back: "-0" is written "0".
        if (kRecordFigureNames[code - 1] == name) return value == 0 ? 0.0 : value;
    }
    return std::nullopt;
}

}  // namespace srfs
