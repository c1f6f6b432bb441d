/*
 * Converts text between UTF-16 and the native code pages with iconv. convert does all of the iconv
 * work: it runs a whole input through one descriptor, grows its buffer and replaces each
 * unconvertible sequence. The unbounded to_utf16 and from_utf16 call it with UTF-16LE on one side.
 * The bounded forms build on the unbounded ones and cut the output at a whole character. The
 * UTF-16LE wire helpers work byte by byte without iconv.
 */
#include "vexa/text.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexa {

namespace {

const char* iconv_name(Codepage cp)
{
    switch (cp) {
    case Codepage::Cp932: return "CP932";
    case Codepage::Cp1252: return "CP1252";
    case Codepage::Utf8: break;
    }
    return "UTF-8";
}

class Iconv {
public:
    // iconv_open returns (iconv_t)-1 on failure; valid() checks for that value and the destructor
    // closes only a real descriptor.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (valid()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }  // NOLINT: iconv's error value
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts the whole input; a sequence that cannot be converted is replaced
// and skipped by `bad_step` bytes (one code unit of the source).
std::string convert(const char* to, const char* from, std::string_view in, std::size_t bad_step,
                    std::string_view replacement, std::size_t* unconverted)
{
    std::size_t bad = 0;
    std::string out;
    Iconv cd(to, from);
    // When the conversion cannot be opened, nothing is produced and every input byte counts as
    // unconverted.
    if (!cd.valid()) {
        if (unconverted) *unconverted = in.size();
        return out;
    }
    // Four output bytes per input byte plus slack fits most conversions in one pass; E2BIG below
    // doubles the buffer when it does not.
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());  // iconv's signature; the input is not written
    std::size_t src_left = in.size();
    std::size_t used = 0;
    while (src_left > 0) {
        char* dst = buf.data() + used;
        std::size_t dst_left = buf.size() - used;
        const std::size_t r = iconv(cd.get(), &src, &src_left, &dst, &dst_left);
        // iconv advances dst and shrinks dst_left as it writes, so used is recomputed from what is
        // left.
        used = buf.size() - dst_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: an unmappable or incomplete sequence.
        ++bad;
        // Skips one source code unit (1 byte for a native source, 2 for UTF-16), never past the
        // end of the input.
        const std::size_t step = std::min(bad_step, src_left);
        src += step;
        src_left -= step;
        // Makes room first, so the memcpy of the replacement cannot run past the buffer.
        if (buf.size() - used < replacement.size() + 16) buf.resize(buf.size() * 2);
        std::memcpy(buf.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
        // Resets the descriptor's conversion state before carrying on after the skipped unit.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    buf.resize(used);
    if (unconverted) *unconverted = bad;
    return buf;
}

std::string_view utf16_bytes(std::u16string_view s)
{
    return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};  // NOLINT: host order view
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// The host is little-endian, so char16_t strings are UTF-16LE in memory; the
// wire helpers below still go byte by byte.
std::u16string to_utf16(std::string_view native, Codepage cp, Converted* info)
{
    std::size_t bad = 0;
    // The replacement is '?' in UTF-16LE, two bytes, because it is written straight into the
    // UTF-16LE output.
    const std::string raw = convert("UTF-16LE", iconv_name(cp), native, 1, std::string_view("?\0", 2), &bad);
    std::u16string out = decode_utf16le(as_bytes(raw));
    if (info) *info = Converted{out.size(), bad, false};
    return out;
}

std::string from_utf16(std::u16string_view text, Codepage cp, Converted* info)
{
    std::size_t bad = 0;
    std::string out = convert(iconv_name(cp), "UTF-16LE", utf16_bytes(text), 2, "?", &bad);
    if (info) *info = Converted{out.size(), bad, false};
    return out;
}

Converted to_utf16(std::string_view native, Codepage cp, std::span<char16_t> dst)
{
    Converted info;
    if (dst.empty()) return Converted{0, 0, !native.empty()};
    const std::u16string full = to_utf16(native, cp, &info);
    std::size_t n = std::min(full.size(), dst.size() - 1);
    // Example: with a 4-unit dst and 5 units whose third and fourth form a surrogate pair, n is 3.
    // full[2] is a high surrogate, so n drops to 2 and the whole pair is left out.
    if (n < full.size() && n > 0 && is_high_surrogate(full[n - 1])) --n;  // keep pairs whole
    std::copy_n(full.begin(), n, dst.begin());
    dst[n] = u'\0';
    return Converted{n, info.unconverted, n < full.size()};
}

Converted from_utf16(std::u16string_view text, Codepage cp, std::span<char> dst)
{
    if (dst.empty()) return Converted{0, 0, !text.empty()};
    // Character by character, so truncation never splits a multi-byte character.
    Converted info;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A high surrogate that has a following unit is converted together with it; a lone one at
        // the end goes alone.
        const std::size_t units = (is_high_surrogate(text[i]) && i + 1 < text.size()) ? 2 : 1;
        Converted one;
        const std::string piece = from_utf16(text.substr(i, units), cp, &one);
        // One slot of dst is kept for the NUL. Example: with a dst of 4 and UTF-8 text "aéb", 'a'
        // and 'é' use 3 bytes and 'b' no longer fits.
        if (used + piece.size() > dst.size() - 1) {
            info.truncated = true;
            break;
        }
        std::memcpy(dst.data() + used, piece.data(), piece.size());
        used += piece.size();
        info.unconverted += one.unconverted;
        i += units;
    }
    dst[used] = '\0';
    info.written = used;
    return info;
}

Bytes encode_utf16le(std::u16string_view text)
{
    Bytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(std::byte(c & 0xFF));
        out.push_back(std::byte(c >> 8));
    }
    return out;
}

std::u16string decode_utf16le(ByteSpan bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // The test i + 1 < size stops before a trailing odd byte, which is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                            std::to_integer<unsigned>(bytes[i + 1]) << 8));
    }
    return out;
}

std::u16string u16(std::string_view utf8) { return to_utf16(utf8, Codepage::Utf8); }
std::string u8(std::u16string_view text) { return from_utf16(text, Codepage::Utf8); }

}  // namespace vexa
