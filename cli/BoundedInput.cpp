#include "BoundedInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace f2fpay::cli {
namespace {

std::string Larger(std::string_view source, std::size_t limit, std::string_view what) {
    return std::string(source) + " holds more than " + SizeText(limit) + ": not " + std::string(what);
}

// A file type in words, for a FILE that is not a regular file.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

} // namespace

std::string SizeText(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    if (bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string ReadStreamAtMost(std::istream& in, std::size_t limit, std::string_view what, std::size_t slack) {
    std::string text(limit + slack + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit + slack) {
        throw EInputError(Larger("standard input", limit, what));
    }
    return text;
}

std::string ReadFileAtMost(const std::string& path, std::size_t limit, std::string_view what, std::size_t slack) {
    // Its type first, without waiting on it (O_NONBLOCK: opening a FIFO must not wait for a writer).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    const int error = fd < 0 || ::fstat(fd, &status) != 0 ? errno : 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (error != 0) {
        throw EInputError("cannot read " + path + ": " + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        throw EInputError(path + " is " + KindOf(status.st_mode) + ", not a file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw EInputError("cannot read " + path);
    }
    try {
        return ReadStreamAtMost(file, limit, what, slack);
    } catch (const EInputError&) {
        throw EInputError(Larger(path, limit, what));
    }
}

} // namespace f2fpay::cli
