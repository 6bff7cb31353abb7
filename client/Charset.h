// UTF-8 inside, GBK at the edges (through iconv).
#pragma once

#include <string>
#include <string_view>

namespace f2fpay {

// The two request charsets the gateway speaks.
bool IsSupportedCharset(std::string_view charset); // "utf-8" or "gbk", exact

bool IsValidUtf8(std::string_view bytes);
// True when every byte sequence decodes as GBK.
bool IsValidGbk(std::string_view bytes);

// UTF-8 -> GBK; a character GBK lacks (or an invalid UTF-8 sequence) becomes "?".
std::string Utf8ToGbk(std::string_view utf8);
// GBK -> UTF-8; bytes that cannot be decoded become "?".
std::string GbkToUtf8(std::string_view gbk);

// A strict GBK -> UTF-8 decoder that keeps its iconv handle from one text to the next, for
// files of many lines (the bills): Decode appends the UTF-8 of gbk to utf8 and returns false,
// appending nothing, when a byte sequence is not GBK. One thread at a time.
class TGbkDecoder {
public:
    TGbkDecoder();
    ~TGbkDecoder();
    TGbkDecoder(const TGbkDecoder&) = delete;
    TGbkDecoder& operator=(const TGbkDecoder&) = delete;
    bool Decode(std::string_view gbk, std::string& utf8);

private:
    void* handle_; // iconv_t
};

// The bytes of a UTF-8 text in a request charset: unchanged for "utf-8", GBK for "gbk".
std::string ToCharsetBytes(std::string_view utf8, std::string_view charset);
// The UTF-8 text of bytes in a request charset.
std::string FromCharsetBytes(std::string_view bytes, std::string_view charset);

} // namespace f2fpay
