#include "RequestLog.h"

#include <iostream>

#include "Pages.h"

namespace f2fpay::sandbox {

void TRequestLog::Warn(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::cerr << "f2fpay-sandbox: warning: " << line << std::endl;
    lines_.push_front(line);
    if (lines_.size() > kKept) {
        lines_.pop_back();
    }
}

std::vector<std::string> TRequestLog::Recent() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string RenderRequestLog(const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return {};
    }
    std::string html = "<h2>请求记录</h2><ul id=\"request-log\">";
    for (const std::string& line : lines) {
        html += "<li>" + HtmlEscape(line) + "</li>";
    }
    return html + "</ul>";
}

} // namespace f2fpay::sandbox
