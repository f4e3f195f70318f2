// Builds Windows-form property lists byte by byte for the parser tests.
#ifndef TESTS_PFHOST_PIPL_BUILDER_H
#define TESTS_PFHOST_PIPL_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include <pfhost/pipl.h>

namespace pfhost::test {

class PiplBuilder {
public:
    // Adds a property; `data` is padded with zeros to a multiple of four and
    // `length` (default: data size) is written as the length field.
    PiplBuilder &Raw(std::uint32_t key, std::vector<std::uint8_t> data, long length = -1,
                     std::uint32_t vendor = FourCC("8BIM")) {
        Put32(props_, vendor);
        Put32(props_, key);
        Put32(props_, 0);
        Put32(props_,
              static_cast<std::uint32_t>(length < 0 ? static_cast<long>(data.size()) : length));
        const std::size_t size = data.size();
        props_.insert(props_.end(), data.begin(), data.end());
        props_.resize(props_.size() + ((4 - size % 4) % 4), 0);
        ++count_;
        return *this;
    }
    PiplBuilder &Code(std::uint32_t key, std::uint32_t code) { return Number(key, code); }
    PiplBuilder &Number(std::uint32_t key, std::uint32_t value) {
        std::vector<std::uint8_t> data;
        Put32(data, value);
        return Raw(key, data);
    }
    // Length-prefixed string; the length field counts the padding, as stored.
    PiplBuilder &Pascal(std::uint32_t key, const std::string &text) {
        std::vector<std::uint8_t> data;
        data.push_back(static_cast<std::uint8_t>(text.size()));
        for (char c : text) {
            data.push_back(static_cast<std::uint8_t>(c));
        }
        data.resize((data.size() + 3) / 4 * 4, 0);
        return Raw(key, data);
    }
    PiplBuilder &CString(std::uint32_t key, const std::string &text) {
        std::vector<std::uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        data.resize((data.size() + 3) / 4 * 4, 0);
        return Raw(key, data);
    }

    // A complete effect list like a real module's.
    static PiplBuilder Effect() {
        PiplBuilder b;
        b.Code(FourCC("kind"), FourCC("eFKT"))
            .Pascal(FourCC("name"), "Solvane")
            .Pascal(FourCC("catg"), "Pelisk Plug-ins")
            .CString(FourCC("wx86"), "entryPointFunc")
            .Number(FourCC("ePVR"), 0x00000002u)
            .Number(FourCC("eSVR"), 0x000C000Cu)
            .Number(FourCC("eVER"), 0x41800u)
            .Raw(FourCC("eINF"), {0, 0}, 2)
            .Number(FourCC("eGLO"), 0x02000040u)
            .Number(FourCC("eGL2"), 0x1400u)
            .Pascal(FourCC("eMNA"), "Pelisk Solvane")
            .Number(FourCC("aeFL"), 0);
        return b;
    }

    // count: the count field (default: properties added).
    std::vector<std::uint8_t> Bytes(long count = -1) const {
        std::vector<std::uint8_t> out{1, 0};
        Put32(out, 0);
        Put32(out, static_cast<std::uint32_t>(count < 0 ? static_cast<long>(count_) : count));
        out.insert(out.end(), props_.begin(), props_.end());
        return out;
    }

    static void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu));
        }
    }

private:
    std::vector<std::uint8_t> props_;
    std::size_t count_ = 0;
};

}  // namespace pfhost::test

#endif
