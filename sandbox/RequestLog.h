// What the sandbox has to say about requests it served (a timestamp far from Beijing time, ...):
// each line goes to standard error and stays for the buyer's overview page, the newest few.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace f2fpay::sandbox {

class TRequestLog {
public:
    static constexpr std::size_t kKept = 50;

    // Writes "f2fpay-sandbox: warning: LINE" on standard error and keeps the line. Thread-safe.
    void Warn(const std::string& line);
    // The kept lines, newest first.
    std::vector<std::string> Recent() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

// The section of the overview page that shows the log ("" when it is empty).
std::string RenderRequestLog(const std::vector<std::string>& lines);

} // namespace f2fpay::sandbox
