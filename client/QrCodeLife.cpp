#include "QrCodeLife.h"

#include "Clock.h"

namespace f2fpay {
namespace {

using std::chrono::minutes;

constexpr minutes kLongestLife = std::chrono::days(15);
constexpr minutes kBeijingOffset = std::chrono::hours(8);

} // namespace

std::optional<std::chrono::seconds> QrCodeLife(std::string_view text, std::chrono::system_clock::time_point now) {
    if (text.empty()) {
        return kDefaultQrCodeLife;
    }
    if (text == "1c") {
        // Until the next midnight on Beijing's calendar.
        const auto beijing = now + kBeijingOffset;
        const auto midnight = std::chrono::floor<std::chrono::days>(beijing) + std::chrono::days(1);
        return std::chrono::ceil<std::chrono::seconds>(midnight - beijing);
    }
    const char unit = text.back();
    const minutes per_unit = unit == 'm' ? minutes(1) : unit == 'h' ? std::chrono::hours(1) : std::chrono::days(1);
    const std::string_view count = text.substr(0, text.size() - 1);
    if ((unit != 'm' && unit != 'h' && unit != 'd') || count.empty() || count.size() > 6 || count.front() == '0') {
        return std::nullopt;
    }
    long long number = 0;
    for (const char digit : count) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + (digit - '0');
    }
    const minutes life = per_unit * number;
    if (life > kLongestLife) {
        return std::nullopt;
    }
    return life;
}

std::string ClockTimeText(std::chrono::system_clock::time_point when) {
    return FormatTimestamp(when).substr(11);
}

} // namespace f2fpay
