// QR codes for payment texts: the module matrix (quiet zone included) that the window
// paints and the command line draws in a terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace f2fpay {

// Thrown when a text does not fit in the largest symbol at error correction L.
class EQrTooLong : public std::length_error {
public:
    using std::length_error::length_error;
};

struct TQrMatrix {
    static constexpr int kQuietZone = 4;
    int size = 0;           // modules per side, quiet zone included; 0 for an empty text
    std::vector<bool> dark; // size * size, row by row
    bool IsDark(int row, int column) const { return dark[static_cast<std::size_t>(row) * size + column]; }
};

// Encodes a UTF-8 text: numeric or alphanumeric mode when the text allows, otherwise byte
// mode as ISO-8859-1 when every character is below U+0100 and as UTF-8 otherwise; error
// correction exactly L, the smallest version that holds the text, a quiet zone of 4.
// An empty text gives an empty matrix. Throws EQrTooLong.
TQrMatrix EncodeQr(std::string_view utf8_text);

// The matrix as lines of Unicode half blocks, two module rows per line. Light modules are
// drawn in the terminal's foreground colour and dark ones left blank, which shows the code
// the right way round on the usual light-on-dark terminal.
std::string RenderHalfBlocks(const TQrMatrix& matrix);

} // namespace f2fpay
