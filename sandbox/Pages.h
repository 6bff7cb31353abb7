// The buyer's side in a browser: the overview page, the page of a QR code, and the one-time
// tokens that protect their forms against cross-site requests.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TradeStore.h"

namespace httplib {
struct Response;
}

namespace f2fpay::sandbox {

// Per-page form tokens: each page that shows a form gets a fresh random token; a post is
// accepted once with a token issued within the last hour.
class TCsrfTokens {
public:
    std::string Issue();
    bool Redeem(const std::string& token);

private:
    static constexpr std::size_t kMaxTokens = 4096;
    std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> issued_;
    std::deque<std::string> order_;
};

// count random bytes as lower-case hex digits (tokens, notify_id).
std::string RandomHex(std::size_t count);

// Text made safe for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

// GET /: every trade and refund with states and amounts; buttons for barcode payments that
// wait for the buyer's confirmation, links to the pages of orders waiting to be scanned or paid.
// One page of kTradesPerPage trades, newest first: page counts from 1, with links to the others.
inline constexpr std::size_t kTradesPerPage = 50;
// notifications: a section (HTML) shown below the lists, such as the notifications and their tries.
// kept_in: the file that keeps the sandbox's state, empty when it is kept in memory only.
std::string RenderIndex(const TTradePage& trades, std::size_t page, const std::vector<std::string>& pending_tokens,
                        const std::string& csrf, const std::string& notifications = {},
                        const std::string& kept_in = {});
// GET /qr/<token>: the order of a scanned QR code, with a pay button while it waits.
std::string RenderQrPage(const TTrade& trade, const std::string& token, const std::string& csrf,
                         const std::string& notifications = {});
// A short page with a message and a link back.
std::string RenderMessage(const std::string& title, const std::string& message, const std::string& back);

// The headers every page goes out with: no outside sources, no framing.
inline constexpr const char* kPageSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// A page with status and html, with the headers every page goes out with (policy as its
// Content-Security-Policy, referrer as its Referrer-Policy; no framing, no sniffing, no cache).
void SetPage(httplib::Response& res, int status, const std::string& html, const char* policy = kPageSecurityPolicy,
             const char* referrer = "same-origin");

} // namespace f2fpay::sandbox
