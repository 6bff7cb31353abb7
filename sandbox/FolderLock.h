// One sandbox at a time on a folder, whether it keeps its state in the folder's sandbox.sqlite
// or in memory: another would rewrite the sandbox.env that points clients at the first.
#pragma once

#include <filesystem>

namespace f2fpay::sandbox {

class TFolderLock {
public:
    // Locks dir (an advisory lock on the folder itself, released when the process ends however
    // it ends). Throws std::runtime_error when another sandbox holds it.
    explicit TFolderLock(const std::filesystem::path& dir);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace f2fpay::sandbox
