/*
 * Plans faulty answers: ApplyFaultForm turns a posted form into a fault and a count, TFaultPlan
 * stores them, and Take hands the fault out until the count is used up. mutex_ lets one thread set
 * the plan while others take from it. ApplyFaultForm sets the plan only after every field has
 * passed, so a bad form leaves the earlier plan in force.
 */
#include "Faults.h"

#include <array>
#include <charconv>
#include <utility>

#include "FormCodec.h"

namespace f2fpay::sandbox {

namespace {

std::optional<int> ParseCount(const std::string& text, int max) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads no leading blank or plus sign and reports empty and overflowing text as
    // errors; the end test refuses a rest, as in "5x". With max 1000, "1000" passes and "1001"
    // does not.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<TFaultKind> ParseFaultKind(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, TFaultKind>, 8> kNames = {{
        {"http500", TFaultKind::Http500},
        {"html", TFaultKind::Html},
        {"blank", TFaultKind::Blank},
        {"unsigned", TFaultKind::Unsigned},
        {"bad-signature", TFaultKind::BadSignature},
        {"delay", TFaultKind::Delay},
        {"close", TFaultKind::Close},
        {"drop", TFaultKind::Drop},
    }};
    for (const auto& [text, kind] : kNames) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

void TFaultPlan::Set(TFault fault, int count) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    remaining_ = count;
}

std::optional<TFault> TFaultPlan::Take() {
    std::lock_guard lock(mutex_);
    // The test and the countdown share one lock, so two answers cannot both take the last fault.
    if (remaining_ <= 0) {
        return std::nullopt;
    }
    --remaining_;
    return fault_;
}

std::string ApplyFaultForm(TFaultPlan& plan, std::string_view body) {
    const std::optional<TFormFields> fields = ParseForm(body);
    if (!fields) {
        return "broken form encoding";
    }
    // Defaults for fields left out; a missing fault stays empty and is refused below as an unknown
    // kind. A repeated field keeps its last value.
    std::string fault_name;
    std::string count_text = "1";
    std::string ms_text = "0";
    for (const auto& [name, value] : *fields) {
        if (name == "fault") {
            fault_name = value;
        } else if (name == "count") {
            count_text = value;
        } else if (name == "ms") {
            ms_text = value;
        } else {
            return "unknown field " + name;
        }
    }
    const std::optional<TFaultKind> kind = ParseFaultKind(fault_name);
    if (!kind) {
        return "fault must be one of http500, html, blank, unsigned, bad-signature, delay, close, drop";
    }
    const std::optional<int> count = ParseCount(count_text, kMaxFaultCount);
    if (!count) {
        return "count must be a whole number from 0 to " + std::to_string(kMaxFaultCount);
    }
    const std::optional<int> ms = ParseCount(ms_text, kMaxDelayMs);
    if (!ms) {
        return "ms must be a whole number from 0 to " + std::to_string(kMaxDelayMs);
    }
    plan.Set(TFault{*kind, *ms}, *count);
    return {};
}

} // namespace f2fpay::sandbox
