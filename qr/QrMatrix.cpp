#include "QrMatrix.h"

#include <cstdint>
#include <optional>

#include <qrcodegen.hpp>

namespace f2fpay {
namespace {

// The ISO-8859-1 bytes of a UTF-8 text, or nullopt when it holds a character at or above
// U+0100 (or is not valid UTF-8, which then goes out as the bytes it is).
std::optional<std::vector<std::uint8_t>> Latin1Bytes(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<std::uint8_t>(utf8[i]);
        if (c < 0x80) {
            out.push_back(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<std::uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) {
            out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

TQrMatrix EncodeQr(std::string_view utf8_text) {
    TQrMatrix matrix;
    if (utf8_text.empty()) {
        return matrix;
    }
    const std::string text(utf8_text);
    std::vector<qrcodegen::QrSegment> segments;
    if (qrcodegen::QrSegment::isNumeric(text.c_str())) {
        segments.push_back(qrcodegen::QrSegment::makeNumeric(text.c_str()));
    } else if (qrcodegen::QrSegment::isAlphanumeric(text.c_str())) {
        segments.push_back(qrcodegen::QrSegment::makeAlphanumeric(text.c_str()));
    } else if (auto latin1 = Latin1Bytes(text)) {
        segments.push_back(qrcodegen::QrSegment::makeBytes(*latin1));
    } else {
        segments.push_back(qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    try {
        const auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, 1, 40, -1,
                                                            /*boostEcl=*/false);
        const int n = code.getSize();
        matrix.size = n + 2 * TQrMatrix::kQuietZone;
        matrix.dark.assign(static_cast<std::size_t>(matrix.size) * matrix.size, false);
        for (int row = 0; row < n; ++row) {
            for (int column = 0; column < n; ++column) {
                matrix.dark[static_cast<std::size_t>(row + TQrMatrix::kQuietZone) * matrix.size + column +
                            TQrMatrix::kQuietZone] = code.getModule(column, row);
            }
        }
    } catch (const qrcodegen::data_too_long&) {
        throw EQrTooLong("二维码内容过长，无法生成二维码（" + std::to_string(utf8_text.size()) + " 字节）");
    }
    return matrix;
}

std::string RenderHalfBlocks(const TQrMatrix& matrix) {
    // Each character covers two module rows: upper and lower half. Light modules are drawn
    // with block characters so the code keeps its light quiet zone on dark terminals too.
    std::string out;
    for (int row = 0; row < matrix.size; row += 2) {
        for (int column = 0; column < matrix.size; ++column) {
            const bool top = matrix.IsDark(row, column);
            const bool bottom = row + 1 < matrix.size ? matrix.IsDark(row + 1, column) : false;
            if (!top && !bottom) {
                out += "\u2588"; // full block: both light
            } else if (!top && bottom) {
                out += "\u2580"; // upper half block: top light
            } else if (top && !bottom) {
                out += "\u2584"; // lower half block: bottom light
            } else {
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace f2fpay
