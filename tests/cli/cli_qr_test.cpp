// precreate --qr: the answer, then its qr_code drawn in half blocks that a QR reader decodes,
// then the code's text.
#include <cstdint>
#include <sstream>

#define ZX_USE_UTF8 1 // text() as UTF-8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include "CliTestKit.h"

namespace f2fpay::testing {
namespace {

constexpr const char* kNode = "alipay_trade_precreate_response";
constexpr const char* kQrCode = "https://qr.alipay.com/bax03431ljhokirwl38f00a7";

// Half-block lines back to modules (two rows per line: "█" both light, "▀" top light,
// "▄" bottom light, " " both dark), drawn at 4 pixels a module and read by ZXing.
std::string DecodeHalfBlocks(const std::vector<std::string>& lines) {
    std::vector<std::vector<bool>> dark_rows;
    for (const auto& line : lines) {
        std::vector<bool> top;
        std::vector<bool> bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(true);
                bottom.push_back(true);
                ++i;
                continue;
            }
            const std::string glyph = line.substr(i, 3);
            top.push_back(glyph == "\u2584");
            bottom.push_back(glyph == "\u2580");
            i += 3;
        }
        dark_rows.push_back(top);
        dark_rows.push_back(bottom);
    }
    constexpr int kScale = 4;
    const int height = static_cast<int>(dark_rows.size()) * kScale;
    const int width = static_cast<int>(dark_rows.front().size()) * kScale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (dark_rows[y / kScale][x / kScale]) {
                pixels[static_cast<std::size_t>(y) * width + x] = 0;
            }
        }
    }
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(pixels.data(), width, height, ZXing::ImageFormat::Lum), hints);
    return result.isValid() ? result.text() : "";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(CliTest, QrOptionDrawsACodeThatDecodesToTheAnswersQrCode) {
    // As the gateway writes it: every "/" escaped.
    const std::string answer = SignedAnswer(
        kNode,
        R"({"code":"10000","msg":"Success","out_trade_no":"X1","qr_code":"https:\/\/qr.alipay.com\/bax03431ljhokirwl38f00a7"})");
    transport->answer = answer;
    const CliRun run = Run({"precreate", "--qr", "--total_amount", "0.01", "--subject", "s"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output is the answer alone, so that it can be piped; the drawing is the terminal's.
    EXPECT_EQ(run.out, answer + "\n");
    const auto lines = Lines(run.err);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "out_trade_no: 20240305060708009");
    EXPECT_EQ(lines.back(), kQrCode);
    EXPECT_EQ(DecodeHalfBlocks({lines.begin() + 1, lines.end() - 1}), kQrCode);
}

TEST_F(CliTest, QrOptionWithoutACode) {
    struct Case {
        std::string name;
        std::string node;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"success without qr_code", R"({"code":"10000","msg":"Success","out_trade_no":"X1"})", 1,
         "f2fpay: the answer carries no qr_code\n"},
        {"failure",
         R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_HAS_SUCCESS","sub_msg":"交易已被支付"})", 1,
         "f2fpay: 交易已被支付(ACQ.TRADE_HAS_SUCCESS)\nf2fpay: the gateway refused the request: code 40004 (Business "
         "Failed), sub_code ACQ.TRADE_HAS_SUCCESS\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->answer = SignedAnswer(kNode, c.node);
        const CliRun run = Run({"precreate", "--qr", "--total_amount", "0.01", "--subject", "s"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, transport->answer + "\n"); // the answer only, no drawing
        EXPECT_EQ(run.err, "out_trade_no: 20240305060708009\n" + c.err);
    }
}

} // namespace
} // namespace f2fpay::testing
