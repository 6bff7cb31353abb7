// Fuzz target: the charset converters and validity checks, on the input as bytes.
//
// Beyond crashes it checks what the client relies on: what comes out towards the caller is
// UTF-8, what goes out in GBK is GBK, valid UTF-8 passes unchanged, and a valid GBK text comes
// back byte for byte from UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Charset.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "charset fuzz target: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string from_utf8 = FromCharsetBytes(bytes, "utf-8");
    if (!IsValidUtf8(from_utf8)) {
        Fail("FromCharsetBytes(utf-8) gave invalid UTF-8");
    }
    if (IsValidUtf8(bytes) && from_utf8 != bytes) {
        Fail("valid UTF-8 was changed");
    }

    const std::string from_gbk = FromCharsetBytes(bytes, "gbk");
    if (!IsValidUtf8(from_gbk)) {
        Fail("GBK -> UTF-8 gave invalid UTF-8");
    }
    if (IsValidGbk(bytes) && ToCharsetBytes(from_gbk, "gbk") != bytes) {
        Fail("valid GBK did not come back from UTF-8");
    }

    const std::string to_gbk = ToCharsetBytes(bytes, "gbk");
    if (!IsValidGbk(to_gbk)) {
        Fail("UTF-8 -> GBK gave invalid GBK");
    }
    return 0;
}
