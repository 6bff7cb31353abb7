// How long a precreated order's code can be paid: its qr_code_timeout_express ("90m", "2h",
// "1d", or "1c": until midnight, Beijing time), counted by the gateway from the precreate. Until
// then an order nobody scanned cannot be closed: the gateway knows no trade to close, and the
// code stays payable. Only once it has expired is such an order certainly not paid.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace f2fpay {

// The gateway's life of a code without qr_code_timeout_express.
inline constexpr std::chrono::hours kDefaultQrCodeLife{2};
// Waited beyond a code's life before it counts as expired: the gateway counts from when the
// request reached it, later than the caller's clock said it was sent, and its clock may differ.
inline constexpr std::chrono::seconds kQrExpiryMargin{10};

// The life of a code whose precreate is sent at `now`; an empty value is the gateway's default.
// nullopt for a text the gateway refuses (the values are whole m, h or d from 1m to 15d, or 1c).
std::optional<std::chrono::seconds> QrCodeLife(std::string_view qr_code_timeout_express,
                                               std::chrono::system_clock::time_point now);

// "HH:MM:SS" in local time, as the texts about a code's expiry give it.
std::string ClockTimeText(std::chrono::system_clock::time_point when);

} // namespace f2fpay
