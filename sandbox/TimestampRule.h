// How the sandbox takes a request's timestamp that is well formed but far from Beijing time
// (UTC+8) now: a warning by default, because the public documents give no tolerance and clients
// that send local time must keep working; a refusal (isv.invalid-timestamp) in strict mode.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "Clock.h"
#include "RequestLog.h"

namespace f2fpay::sandbox {

// How far a timestamp may be from Beijing time now before the sandbox says so.
inline constexpr std::chrono::minutes kTimestampTolerance{30};

class TTimestampRule {
public:
    // real_clock: the machine's time, not the sandbox's moved clock (its advances move the
    // trades' time, not the clients'). log must outlive the rule.
    TTimestampRule(TClock real_clock, bool strict, TRequestLog& log)
        : clock_(std::move(real_clock)), strict_(strict), log_(log) {}

    // Whether a request of method with a well-formed timestamp is served; a timestamp more than
    // kTimestampTolerance away is logged, and refused in strict mode.
    bool Admit(std::string_view timestamp, std::string_view method) const;

private:
    const TClock clock_;
    const bool strict_;
    TRequestLog& log_;
};

} // namespace f2fpay::sandbox
