// Fault injection for testing clients: how the next answers of the gateway endpoint misbehave.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace f2fpay::sandbox {

enum class TFaultKind {
    Http500,      // HTTP 500 with an error page; the request is not carried out
    Html,         // HTTP 200 with an HTML page instead of JSON; not carried out
    Blank,        // HTTP 200 with an empty body; not carried out
    Unsigned,     // the true answer without its "sign"
    BadSignature, // the true answer with a signature that does not verify
    Delay,        // the true answer after a delay
    Close,        // the request is carried out, the connection closed halfway through the answer
    Drop,         // the request is carried out, the connection closed before any byte of the answer
};

// "http500", "html", "blank", "unsigned", "bad-signature", "delay", "close", "drop".
std::optional<TFaultKind> ParseFaultKind(std::string_view name);

struct TFault {
    TFaultKind kind;
    int ms = 0; // for Delay
};

inline constexpr int kMaxFaultCount = 1000;
inline constexpr int kMaxDelayMs = 60000;

class TFaultPlan {
public:
    // The next count answers get fault (replacing what was planned). count 0 clears the plan.
    void Set(TFault fault, int count);
    // The fault for the answer being made now, if any; counts it off.
    std::optional<TFault> Take();

private:
    std::mutex mutex_;
    TFault fault_{TFaultKind::Blank, 0};
    int remaining_ = 0;
};

// Reads the form of POST /sandbox/next-answers (fault, count, ms) into the plan. Returns the
// error text for a bad form, empty on success.
std::string ApplyFaultForm(TFaultPlan& plan, std::string_view body);

} // namespace f2fpay::sandbox
