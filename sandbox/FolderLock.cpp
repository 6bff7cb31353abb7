#include "FolderLock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace f2fpay::sandbox {

TFolderLock::TFolderLock(const std::filesystem::path& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the folder " + dir.string() + ": " + std::strerror(errno));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw std::runtime_error(dir.string() + " is in use by another f2fpay-sandbox: stop that one, or start "
                                                    "this one with another --dir");
        }
        throw std::runtime_error("cannot lock the folder " + dir.string() + ": " + std::strerror(error));
    }
}

TFolderLock::~TFolderLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace f2fpay::sandbox
