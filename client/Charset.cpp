#include "Charset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <iconv.h>

#include "Error.h"
#include "Wording.h"

namespace f2fpay {
namespace {

struct TIconvCloser {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using TIconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, TIconvCloser>;

TIconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw EAliPayError(WithLibraryText(std::string("text cannot be converted from ") + from + " to " + to, "iconv",
                                           std::strerror(errno)));
    }
    return TIconvHandle(cd);
}

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (b0 == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b1 < low || b1 > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || b > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Converts input with the converter cd, appending to output when given. At a byte sequence that
// cannot be converted (EILSEQ, or EINVAL when cut off at the end), on_failure(rest) appends what
// stands for it and returns how many bytes to skip, or 0 to stop; then the result is false.
template <typename OnFailure>
bool RunIconvOn(iconv_t cd, std::string_view input, std::string* output, OnFailure on_failure) {
    char buffer[4096];
    std::size_t in_left = input.size();
    char* in = const_cast<char*>(input.data());
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
        const int error = errno;
        if (output) {
            output->append(buffer, out - buffer);
        }
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG) {
            continue;
        }
        const std::size_t skip = on_failure(std::string_view(in, in_left));
        if (skip == 0) {
            return false;
        }
        const std::size_t n = std::min(in_left, skip);
        in += n;
        in_left -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

// The same with a converter of its own, from from to to.
template <typename OnFailure>
bool RunIconv(const char* to, const char* from, std::string_view input, std::string* output, OnFailure on_failure) {
    TIconvHandle cd = OpenIconv(to, from);
    return RunIconvOn(cd.get(), input, output, on_failure);
}

// Converts with iconv; every byte sequence that cannot be converted becomes "?" and skip(rest)
// bytes of the input are passed over.
template <typename Skip> std::string Convert(const char* to, const char* from, std::string_view input, Skip skip) {
    std::string output;
    output.reserve(input.size() * 2);
    RunIconv(to, from, input, &output, [&](std::string_view rest) {
        output += '?';
        return std::max<std::size_t>(1, skip(rest));
    });
    return output;
}

} // namespace

bool IsSupportedCharset(std::string_view charset) {
    return charset == "utf-8" || charset == "gbk";
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = Utf8SequenceLength(bytes);
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

bool IsValidGbk(std::string_view bytes) {
    return RunIconv("UTF-8", "GBK", bytes, nullptr, [](std::string_view) { return std::size_t{0}; });
}

std::string Utf8ToGbk(std::string_view utf8) {
    return Convert("GBK", "UTF-8", utf8, [](std::string_view rest) {
        // Skip the whole character GBK lacks, or one byte of a broken sequence.
        const std::size_t n = Utf8SequenceLength(rest);
        return n == 0 ? std::size_t{1} : n;
    });
}

std::string GbkToUtf8(std::string_view gbk) {
    return Convert("UTF-8", "GBK", gbk, [](std::string_view) { return std::size_t{1}; });
}

TGbkDecoder::TGbkDecoder() : handle_(OpenIconv("UTF-8", "GBK").release()) {}

TGbkDecoder::~TGbkDecoder() {
    iconv_close(static_cast<iconv_t>(handle_));
}

bool TGbkDecoder::Decode(std::string_view gbk, std::string& utf8) {
    // ASCII is the same in both: most bytes of a bill pass without iconv.
    if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        utf8.append(gbk);
        return true;
    }
    const std::size_t start = utf8.size();
    iconv_t cd = static_cast<iconv_t>(handle_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (!RunIconvOn(cd, gbk, &utf8, [](std::string_view) { return std::size_t{0}; })) {
        utf8.resize(start);
        return false;
    }
    return true;
}

std::string ToCharsetBytes(std::string_view utf8, std::string_view charset) {
    if (charset == "gbk") {
        return Utf8ToGbk(utf8);
    }
    return std::string(utf8);
}

std::string FromCharsetBytes(std::string_view bytes, std::string_view charset) {
    if (charset == "gbk") {
        return GbkToUtf8(bytes);
    }
    // UTF-8: every byte that does not start a well-formed sequence becomes "?".
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = Utf8SequenceLength(bytes);
        if (n == 0) {
            text += '?';
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return text;
}

} // namespace f2fpay
