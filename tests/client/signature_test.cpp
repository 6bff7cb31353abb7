// Signatures against the openssl command line, and the Base64, form and charset codecs
// beneath them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "Charset.h"
#include "FakeTransport.h"
#include "FormCodec.h"
#include "Keys.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::TestKeys;

// What `openssl dgst -sign` makes of these bytes, as one-line Base64.
std::string OpensslSignature(const std::string& bytes, const char* digest) {
    // The directory object has to live until the command has run, because openssl reads the data
    // file by its path.
    testing::TempDir dir;
    testing::WriteFile(dir.File("data"), bytes);
    // Without -A openssl would break the Base64 into lines, and comparing it with the client's
    // one-line signature would fail.
    return testing::CommandOutput(std::string("openssl dgst -") + digest + " -sign " + TestKeys().app.private_file +
                                  " " + dir.File("data") + " | openssl base64 -A");
}

// The GBK bytes of a UTF-8 text as the iconv command line makes them.
std::string IconvGbk(const std::string& utf8) {
    // An external converter supplies the expected bytes, so a mistake in Utf8ToGbk cannot hide by
    // appearing on both sides of the comparison.
    testing::TempDir dir;
    testing::WriteFile(dir.File("text"), utf8);
    return testing::CommandOutput("iconv -f UTF-8 -t GBK " + dir.File("text"));
}

// Sends one query per case, takes the signed text back out of the recorded request, and has
// openssl sign the same text with the same private key.
TEST(SignatureTest, RequestSignatureMatchesOpensslForEachSignTypeAndCharset) {
    struct Case {
        const char* charset;
        const char* sign_type;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"utf-8", "RSA2", "sha256"},
        {"utf-8", "RSA", "sha1"},
        {"gbk", "RSA2", "sha256"},
        {"gbk", "RSA", "sha1"},
    };
    std::vector<std::string> signatures;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.sign_type);
        auto transport = std::make_shared<testing::FakeTransport>();
        TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, c.charset,
                       c.sign_type, "1.0", {}, transport);
        // The call is expected to return false. The test needs only the request and signature,
        // which PayResult still holds afterwards. The Chinese order number makes the UTF-8 and GBK
        // bytes differ.
        ASSERT_FALSE(client.query("2024-01-31 23:59:59", "订单-中文", ""));
        const TPayResult& result = client.PayResult();
        // The signed text is everything before "&sign=". The equals sign matters: "&sign_type="
        // does not match, so that field stays inside the signed text.
        const std::string content = result.request.substr(0, result.request.find("&sign="));
        // The recorded request is UTF-8 whatever the charset, so for gbk it is converted before
        // openssl signs it.
        const std::string bytes = std::string(c.charset) == "gbk" ? IconvGbk(content) : content;
        // Equality can be demanded because this RSA signature has no random part: the same key,
        // digest and bytes give the same result.
        EXPECT_EQ(result.sign, OpensslSignature(bytes, c.digest));
        // A 256-byte signature makes 85 full groups of three and one byte over. That is 86 groups
        // of four characters, or 344, and the single leftover byte explains the "==" checked next.
        EXPECT_EQ(result.sign.size(), 344u);
        EXPECT_TRUE(result.sign.ends_with("=="));
        EXPECT_EQ(result.sign.find_first_of("\r\n "), std::string::npos);
        signatures.push_back(result.sign);
    }
    // The digest and the charset each change the signature.
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        for (std::size_t j = i + 1; j < signatures.size(); ++j) {
            EXPECT_NE(signatures[i], signatures[j]) << i << " " << j;
        }
    }
}

// Each check after the successful one changes a single input: the key, the data, the digest or the
// signature.
TEST(SignatureTest, VerifiesWhatWasSignedAndNothingElse) {
    const TPKey private_key = LoadKey(TKeyKind::Private, TestKeys().app.private_file);
    const TPKey public_key = LoadKey(TKeyKind::Public, TestKeys().app.public_file);
    const TPKey other_public = LoadKey(TKeyKind::Public, TestKeys().gateway.public_file);
    // Stops here if a key failed to load, since the loops below would otherwise run on null keys.
    ASSERT_TRUE(private_key && public_key && other_public);
    for (const TDigest digest : {TDigest::Sha1, TDigest::Sha256}) {
        // Empty data is a valid message too: it gets a full-length signature that verifies.
        for (const std::string& data : {std::string(), std::string("{\"code\":\"10000\"}")}) {
            SCOPED_TRACE(data);
            const std::string signature = RsaSign(private_key.get(), digest, data);
            // An ASSERT, because the damage step below indexes byte 100 and needs the full length.
            ASSERT_EQ(signature.size(), 256u);
            EXPECT_TRUE(RsaVerify(public_key.get(), digest, data, signature));
            EXPECT_FALSE(RsaVerify(other_public.get(), digest, data, signature));
            EXPECT_FALSE(RsaVerify(public_key.get(), digest, data + " ", signature));
            EXPECT_FALSE(RsaVerify(public_key.get(), digest == TDigest::Sha1 ? TDigest::Sha256 : TDigest::Sha1, data,
                                   signature));
            std::string damaged = signature;
            // Flips the lowest bit of one byte and leaves the length alone, so the rejection
            // cannot come from a size check.
            damaged[100] = static_cast<char>(damaged[100] ^ 1);
            EXPECT_FALSE(RsaVerify(public_key.get(), digest, data, damaged));
            EXPECT_FALSE(RsaVerify(public_key.get(), digest, data, ""));
        }
    }
    // A null key is reported through the return value, an empty signature or false, and not by an
    // exception.
    EXPECT_EQ(RsaSign(nullptr, TDigest::Sha256, "x"), "");
    EXPECT_FALSE(RsaVerify(nullptr, TDigest::Sha256, "x", "y"));
}

TEST(SignatureTest, SignTypesSelectTheirDigestExactly) {
    EXPECT_EQ(DigestForSignType("RSA"), TDigest::Sha1);
    EXPECT_EQ(DigestForSignType("RSA2"), TDigest::Sha256);
    // Matching is case-sensitive and trims nothing, so "RSA2 " with its trailing space yields no
    // digest, just like an unknown name.
    for (const char* other : {"rsa", "rsa2", "RSA2 ", "", "RSA256"}) {
        EXPECT_FALSE(DigestForSignType(other)) << other;
    }
}

TEST(Base64Test, EncodesOnOneLineAndDecodesSkippingNoise) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, which covers both "+" and
    // "/". A hundred zero bytes are 33 groups of three, giving 132 letters A, plus one leftover
    // byte written as "AA==".
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string(100, '\0'), std::string(132, 'A') + "AA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
    // Line breaks, spaces and anything else outside the alphabet are skipped.
    EXPECT_EQ(Base64Decode("Zm9v\r\nYm Fy\n"), "foobar");
    EXPECT_EQ(Base64Decode("Zm9v!Ym*Fy"), "foobar");
    // Padding in the middle is skipped as well and does not end the input: the four letters left,
    // "Zm9v", decode to "foo".
    EXPECT_EQ(Base64Decode("Zm=9v"), "foo");
}

TEST(FormCodecTest, EncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        std::string bytes;
        std::string encoded;
    };
    // A space is written as "+", so a real plus has to become %2B or decoding would turn it into a
    // space. The last case passes its length explicitly because its first byte is zero.
    const std::vector<Case> cases = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"+/=", "%2B%2F%3D"},
        {R"({"k":"v",})", "%7B%22k%22%3A%22v%22%2C%7D"},
        {"~!'()&%", "%7E%21%27%28%29%26%25"},
        {"中", "%E4%B8%AD"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(FormEncode(c.bytes), c.encoded);
        EXPECT_EQ(FormDecode(c.encoded), c.bytes);
    }
    // The encoder writes upper-case hex digits, but the decoder takes lower-case ones too.
    EXPECT_EQ(FormDecode("%e4%b8%ad"), "中");
    // An escape that is cut short or has a non-hex digit makes the whole decode fail; no partial
    // text comes back.
    for (const char* broken : {"%", "%4", "%zz", "a%G0"}) {
        EXPECT_FALSE(FormDecode(broken)) << broken;
    }
}

// In GBK the second byte of a character can be an ASCII letter or sign. Encoded byte by byte, 81
// 47 would come out as "%81G"; given the charset, FormEncode escapes both bytes of the pair.
TEST(FormCodecTest, EncodesGbkCharactersWhole) {
    struct Case {
        std::string utf8;
        std::string encoded; // of its GBK bytes
    };
    const std::vector<Case> cases = {
        {"丟", "%81%47"},   // the trail byte is the letter G
        {"乗", "%81%5C"},   // the trail byte is the reverse solidus
        {"丂0", "%81%400"}, // a digit after the character stays
        {"单号 A-1", "%B5%A5%BA%C5+A-1"},
        {"丟丟", "%81%47%81%47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        const std::string gbk = Utf8ToGbk(c.utf8);
        EXPECT_EQ(FormEncode(gbk, "gbk"), c.encoded);
        // Decoding takes no charset, because the escapes already spell out the bytes.
        EXPECT_EQ(FormDecode(c.encoded), gbk);
    }
    // UTF-8 trail bytes are never ASCII: the charset changes nothing there.
    EXPECT_EQ(FormEncode("丟", "utf-8"), "%E4%B8%9F");
    EXPECT_EQ(EncodeForm({{"subject", Utf8ToGbk("丟")}}, "gbk"), "subject=%81%47");
    // A lead byte at the very end stands alone.
    EXPECT_EQ(FormEncode("a\x81", "gbk"), "a%81");
}

TEST(FormCodecTest, ParsesAndWritesFieldsInOrder) {
    // The names are deliberately out of alphabetical order, to show that neither writing nor
    // parsing sorts them.
    const TFormFields fields = {{"b", "2 3"}, {"a", "x=y&z"}, {"empty", ""}};
    const std::string text = EncodeForm(fields);
    EXPECT_EQ(text, "b=2+3&a=x%3Dy%26z&empty=");
    EXPECT_EQ(ParseForm(text), fields);
    // A name without "=" parses as a field with an empty value, the same as "flag=" would.
    EXPECT_EQ(ParseForm("flag&k=v"), (TFormFields{{"flag", ""}, {"k", "v"}}));
    EXPECT_EQ(ParseForm(""), TFormFields{});
    // One broken escape fails the whole form, whereas the empty text above is a valid form with no
    // fields.
    EXPECT_FALSE(ParseForm("k=%2"));
}

TEST(CharsetTest, ConvertsBetweenUtf8AndGbk) {
    EXPECT_EQ(Utf8ToGbk("单号 A"), "\xB5\xA5\xBA\xC5 A");
    EXPECT_EQ(GbkToUtf8("\xB5\xA5\xBA\xC5 A"), "单号 A");
    // What GBK lacks, and what is not UTF-8 or GBK, becomes "?".
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(Utf8ToGbk("a\xff"
                        "b"),
              "a?b");
    EXPECT_EQ(GbkToUtf8("a\xff"
                        "b"),
              "a?b");
    // A lead byte with nothing after it becomes a single "?".
    EXPECT_EQ(GbkToUtf8("a\xB5"), "a?");
    EXPECT_EQ(ToCharsetBytes("单", "utf-8"), "单");
    EXPECT_EQ(ToCharsetBytes("单", "gbk"), "\xB5\xA5");
    EXPECT_EQ(FromCharsetBytes("\xB5\xA5", "gbk"), "单");
    // Read as UTF-8, the two GBK bytes are each invalid and are replaced one by one, hence two
    // question marks.
    EXPECT_EQ(FromCharsetBytes("a\xB5\xA5", "utf-8"), "a??");
    EXPECT_TRUE(IsSupportedCharset("utf-8"));
    EXPECT_TRUE(IsSupportedCharset("gbk"));
    // Charset names must match exactly: neither another case nor a missing hyphen is accepted.
    EXPECT_FALSE(IsSupportedCharset("GBK"));
    EXPECT_FALSE(IsSupportedCharset("utf8"));
}

TEST(CharsetTest, RecognisesWellFormedUtf8Only) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The overlong forms would decode to U+0000 and U+002F, the surrogate to U+D800, and F4 90 80
    // 80 to U+110000, one past the last code point.
    const std::vector<Case> cases = {
        {"", true},
        {"plain", true},
        {"中文", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE4\xB8", false},         // cut off
        {"\xB5\xA5", false},         // GBK
        {"\x80", false},
    };
    for (const Case& c : cases) {
        // The bytes are form-encoded for the trace so that malformed text still prints readably
        // when a case fails.
        SCOPED_TRACE(FormEncode(c.bytes));
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    }
}

} // namespace
} // namespace f2fpay
