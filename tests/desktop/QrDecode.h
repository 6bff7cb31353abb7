// Reads a QR code from a picture with zxing-cpp, as a phone's camera would.
#pragma once

#include <string>

#include <QImage>

#define ZX_USE_UTF8 1 // text() as UTF-8
#include <ZXing/ReadBarcode.h>

namespace f2fpay::desk::testing {

// The decoded text, or "<no code>".
inline std::string DecodeQr(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                static_cast<int>(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : std::string("<no code>");
}

} // namespace f2fpay::desk::testing
