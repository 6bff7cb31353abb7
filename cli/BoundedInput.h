// Inputs read with a limit: standard input and files named on the command line are read up to
// the most their content may hold and no further, so that an endless or huge input (/dev/zero,
// a 200 MB file) is refused instead of filling memory; a directory, FIFO or device named as a
// FILE is refused before anything is read.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace f2fpay::cli {

// An input that cannot be taken (too large, not a regular file, unreadable); its message says
// which and why. Nothing was done with it.
class EInputError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// At most limit bytes of in. Throws EInputError ("standard input holds more than 64 KiB: not a
// notification", with what = "a notification") when in holds more.
// slack: bytes taken beyond the limit (the line end a saved text ends with), not named in the
// message.
std::string ReadStreamAtMost(std::istream& in, std::size_t limit, std::string_view what, std::size_t slack = 0);

// The whole regular file at path, of at most limit bytes. Throws EInputError when path is a
// directory, a FIFO, a device or a socket (without waiting on it), cannot be read, or is larger.
std::string ReadFileAtMost(const std::string& path, std::size_t limit, std::string_view what, std::size_t slack = 0);

// "64 KiB", "1 MiB": a limit as the messages give it.
std::string SizeText(std::size_t bytes);

} // namespace f2fpay::cli
