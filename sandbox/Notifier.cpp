#include "Notifier.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CurlHandles.h"
#include "NameTable.h"
#include "Pages.h"
#include "SandboxDb.h"
#include "TextHelpers.h"

namespace f2fpay::sandbox {

namespace {

// Bounds on what the notifier keeps.
constexpr std::size_t kMaxSubscriptions = 100000;
constexpr std::size_t kMaxLogs = 2000;
constexpr int kMaxPlanCount = 1000;
// The most of an answer that is read, and the most of it that a page shows.
constexpr std::size_t kMaxAnswerBytes = 4096;
constexpr std::size_t kAnswerHeadBytes = 64;
constexpr auto kTickEvery = std::chrono::seconds(5);
// The worker looks at its queue at least this often, whatever the clock does.
constexpr auto kLongestNap = std::chrono::seconds(1);
// A try that could not be written down before it was to go out waits this long (sandbox time).
constexpr auto kUnwrittenTryWait = std::chrono::minutes(1);
// What a try shows that was cut short by the end of the sandbox before it was answered.
constexpr const char* kTryCutShort = "no answer: the sandbox ended during this try";

// Who receives a notify_url's notifications: its scheme, host and port, the part before the path.
std::string ReceiverOf(const std::string& url) {
    const auto authority = url.find("://");
    const auto start = authority == std::string::npos ? 0 : authority + 3;
    return url.substr(0, url.find_first_of("/?#", start));
}

// The names of the events in the database.
constexpr TNameTable<TTradeEvent> kEventNames[] = {
    {TTradeEvent::Paid, "paid"},
    {TTradeEvent::Closed, "closed"},
    {TTradeEvent::Cancelled, "cancelled"},
    {TTradeEvent::Refunded, "refunded"},
};

// Runs write, which writes through to the database; false, with a line on standard error, when
// that failed.
template <class Write> bool Written(const std::string& what, Write&& write) {
    try {
        write();
        return true;
    } catch (const ESandboxDbError& e) {
        std::cerr << "f2fpay-sandbox: " << what << " not written: " << e.what() << std::endl;
        return false;
    }
}

bool IsLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// A host name of a URL that is a loopback address by itself: localhost, 127.x.y.z, [::1].
bool IsLoopbackHost(const std::string& host) {
    if (Lower(host) == "localhost") {
        return true;
    }
    std::string literal = host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&v4));
    }
    if (inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&v6));
    }
    return false;
}

// What one transfer needs in its callbacks.
struct TTransfer {
    bool any_host = false;
    const std::atomic<bool>* stopping = nullptr;
    std::string answer;
    bool refused_address = false;
};

size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    transfer->answer.append(data,
                            std::min(bytes, kMaxAnswerBytes - std::min(kMaxAnswerBytes, transfer->answer.size())));
    return transfer->answer.size() >= kMaxAnswerBytes ? 0 : bytes;
}

// Every connection, also one that a name resolved to, is checked before it is made.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<TTransfer*>(user);
    if (!transfer->any_host && !IsLoopbackAddress(&address->addr)) {
        transfer->refused_address = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const TTransfer*>(user);
    return transfer->stopping->load() ? 1 : 0;
}

std::optional<int> Count(std::string_view text, int max) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace

const char* NotifyStateName(TNotifyState state) {
    switch (state) {
    case TNotifyState::Pending:
        return "等待重发";
    case TNotifyState::Delivered:
        return "已送达";
    case TNotifyState::GaveUp:
        return "已放弃";
    case TNotifyState::Refused:
        return "未发送";
    case TNotifyState::Dropped:
        return "未发送";
    }
    return "";
}

TNotifier::TNotifier(TNotifierOptions options, TClock clock, TPKey key, const TCertApps* certs, TSandboxDb* db)
    : options_(options), clock_(std::move(clock)), key_(std::move(key)), certs_(certs), db_(db) {
    if (db_ != nullptr) {
        Load();
    }
}

void TNotifier::Load() {
    for (TStoredSubscription& one : db_->LoadSubscriptions()) {
        subscriptions_[{one.app_id, one.out_trade_no}] = std::move(one.request);
    }
    for (TStoredNotification& one : db_->LoadNotifications()) {
        TEntry entry;
        static_cast<TStoredNotification&>(entry) = std::move(one);
        entry.form = ParseForm(entry.fields).value_or(TFormFields{});
        const std::uint64_t id = entry.log.id;
        pending_ += entry.log.state == TNotifyState::Pending ? 1 : 0;
        next_id_ = std::max(next_id_, id + 1);
        entries_.emplace(id, std::move(entry));
    }
}

bool TNotifier::Keep(const TEntry& entry, const std::vector<std::uint64_t>& forget) {
    return db_ == nullptr ||
           Written("the notification of " + entry.log.out_trade_no, [&] { db_->SaveNotification(entry, forget); });
}

TNotifier::~TNotifier() {
    Stop();
}

void TNotifier::Start(std::function<void()> tick) {
    tick_ = std::move(tick);
    for (std::size_t i = 0; i < kNotifyWorkers; ++i) {
        workers_.emplace_back([this, ticks = i == 0] { Work(ticks); });
    }
}

void TNotifier::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    std::lock_guard join_lock(join_mutex_);
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void TNotifier::Wake() {
    wake_.notify_all();
}

std::string TNotifier::RefusalOf(const std::string& url, bool any_host) {
    TCurlUrlHandle parsed(curl_url());
    char* scheme = nullptr;
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        curl_free(scheme);
        return "not a URL";
    }
    const TCurlText scheme_text(scheme);
    const TCurlText host_text(host);
    const std::string scheme_name = Lower(scheme);
    if (scheme_name != "http" && scheme_name != "https") {
        return "not an http or https address";
    }
    if (!any_host && !IsLoopbackHost(host)) {
        return "not a loopback address (127.0.0.0/8, ::1, localhost); start the sandbox with --notify-any-host "
               "to notify other hosts";
    }
    return {};
}

void TNotifier::Subscribe(const std::string& app_id, const std::string& out_trade_no,
                          const std::optional<TNotifyRequest>& request) {
    if (request) {
        if (const std::string refusal = RefusalOf(request->url, options_.any_host); !refusal.empty()) {
            std::cerr << "f2fpay-sandbox: notify_url " << request->url << " of " << out_trade_no
                      << " refused: " << refusal << std::endl;
        }
    }
    std::lock_guard lock(mutex_);
    const std::pair key{app_id, out_trade_no};
    const bool known = subscriptions_.count(key) != 0;
    if (!request) {
        if (known && db_ != nullptr) {
            Written("the notify_url of " + out_trade_no, [&] { db_->SaveSubscription(app_id, out_trade_no, nullptr); });
        }
        subscriptions_.erase(key);
        return;
    }
    if (subscriptions_.size() >= kMaxSubscriptions && !known) {
        std::cerr << "f2fpay-sandbox: " << kMaxSubscriptions << " trades already notify: no notifications for "
                  << out_trade_no << std::endl;
        return;
    }
    subscriptions_[key] = *request;
    if (db_ != nullptr) {
        Written("the notify_url of " + out_trade_no, [&] { db_->SaveSubscription(app_id, out_trade_no, &*request); });
    }
}

void TNotifier::OnChange(const TTradeChange& change) {
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find({change.trade.app_id, change.trade.out_trade_no});
    if (found == subscriptions_.end()) {
        return;
    }
    TEntry entry;
    entry.request = found->second;
    entry.log.notify_id = RandomHex(16);
    entry.log.app_id = change.trade.app_id;
    entry.log.out_trade_no = change.trade.out_trade_no;
    entry.log.trade_status = StatusName(change.trade.status);
    entry.log.url = entry.request.url;
    entry.trade_no = change.trade.trade_no;
    entry.event = NameIn(kEventNames, change.event, "paid");
    entry.form = NotificationFields(change, entry.request.charset, entry.log.notify_id);
    if (!entry.request.provider_app_id.empty()) {
        ActingForMerchant(entry.form, entry.request.provider_app_id);
    }
    entry.fields = EncodeForm(entry.form);
    entry.log.refusal = RefusalOf(entry.request.url, options_.any_host);
    if (!entry.log.refusal.empty()) {
        entry.log.state = TNotifyState::Refused;
    } else if (pending_ >= options_.max_pending) {
        entry.log.state = TNotifyState::Dropped;
        entry.log.refusal = std::to_string(pending_) + " notifications already wait";
        std::cerr << "f2fpay-sandbox: a notification of " << change.trade.out_trade_no
                  << " dropped: " << entry.log.refusal << std::endl;
    } else {
        ++pending_;
        if (tampered_left_ > 0) {
            --tampered_left_;
            entry.log.tampered = true;
        } else if (twice_left_ > 0) {
            --twice_left_;
            entry.log.twice = true;
        }
    }
    entry.first_due = entry.due = clock_();
    AddEntry(std::move(entry));
    wake_.notify_all();
}

void TNotifier::AddEntry(TEntry entry) {
    entry.log.id = next_id_++;
    const std::uint64_t id = entry.log.id;
    // The oldest settled logs make room; waiting ones are bounded by max_pending.
    std::vector<std::uint64_t> forget;
    for (auto it = entries_.begin(); entries_.size() + 1 - forget.size() > kMaxLogs && it != entries_.end(); ++it) {
        if (it->second.log.state != TNotifyState::Pending) {
            forget.push_back(it->first);
        }
    }
    // Kept in memory also when the write fails: it is written again after its first try.
    Keep(entry, forget);
    for (const std::uint64_t old : forget) {
        entries_.erase(old);
    }
    entries_.emplace(id, std::move(entry));
}

std::string TNotifier::ApplyPlanForm(std::string_view body) {
    const std::optional<TFormFields> fields = ParseForm(body);
    if (!fields) {
        return "broken form encoding";
    }
    std::string fault;
    int count = 1;
    for (const auto& [name, value] : *fields) {
        if (name == "fault") {
            fault = value;
        } else if (name == "count") {
            const std::optional<int> parsed = Count(value, kMaxPlanCount);
            if (!parsed) {
                return "count must be a whole number from 0 to " + std::to_string(kMaxPlanCount);
            }
            count = *parsed;
        } else {
            return "unknown field " + name;
        }
    }
    if (fault != "tampered" && fault != "twice") {
        return "fault must be tampered or twice";
    }
    std::lock_guard lock(mutex_);
    tampered_left_ = fault == "tampered" ? count : 0;
    twice_left_ = fault == "twice" ? count : 0;
    return {};
}

std::vector<TNotifyLog> TNotifier::LogsOf(const std::string& app_id, const std::string& out_trade_no) const {
    std::lock_guard lock(mutex_);
    std::vector<TNotifyLog> logs;
    for (const auto& [id, entry] : entries_) {
        if (entry.log.app_id == app_id && entry.log.out_trade_no == out_trade_no) {
            logs.push_back(entry.log);
        }
    }
    return logs;
}

std::vector<TNotifyLog> TNotifier::Recent(std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<TNotifyLog> logs;
    for (auto it = entries_.rbegin(); it != entries_.rend() && logs.size() < count; ++it) {
        logs.push_back(it->second.log);
    }
    return logs;
}

TNotifier::TEntry* TNotifier::NextDue() {
    TEntry* next = nullptr;
    for (auto& [id, entry] : entries_) {
        if (entry.log.state == TNotifyState::Pending && !entry.in_flight &&
            busy_receivers_.count(ReceiverOf(entry.request.url)) == 0 && (next == nullptr || entry.due < next->due)) {
            next = &entry;
        }
    }
    return next;
}

void TNotifier::Work(bool ticks) {
    auto last_tick = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (ticks && tick_ && std::chrono::steady_clock::now() - last_tick >= kTickEvery) {
            lock.unlock();
            tick_();
            lock.lock();
            last_tick = std::chrono::steady_clock::now();
            continue;
        }
        TEntry* next = NextDue();
        const auto now = clock_();
        if (next != nullptr && next->due <= now) {
            next->body = SignedBody(*next);
            // Written down first as a try without an answer: a sandbox that ends during the try
            // finds it counted when it starts again, and tries again on the schedule.
            TEntry marked = *next;
            Apply(marked, {false, {TNotifyTry{BeijingStamp(now), 0, kTryCutShort, false}}});
            if (!Keep(marked)) {
                next->due = now + kUnwrittenTryWait;
                continue;
            }
            next->in_flight = true;
            const TEntry copy = *next;
            const std::string receiver = ReceiverOf(copy.request.url);
            busy_receivers_.insert(receiver);
            lock.unlock();
            TDeliveryOutcome outcome = Deliver(copy, copy.body);
            lock.lock();
            busy_receivers_.erase(receiver);
            Record(copy.log.id, std::move(outcome));
            wake_.notify_all(); // the receiver's other notifications may go now
            continue;
        }
        auto nap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLongestNap);
        if (next != nullptr) {
            nap = std::min(nap, std::chrono::duration_cast<std::chrono::steady_clock::duration>(next->due - now));
        }
        // Woken early by a new notification, the clock's advance or the stop.
        wake_.wait_for(lock, nap);
    }
}

void TNotifier::Record(std::uint64_t id, TDeliveryOutcome outcome) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    TEntry& entry = found->second;
    entry.in_flight = false;
    if (Apply(entry, std::move(outcome))) {
        --pending_;
    }
    Keep(entry);
}

bool TNotifier::Apply(TEntry& entry, TDeliveryOutcome outcome) {
    for (TNotifyTry& one : outcome.tries) {
        entry.log.tries.push_back(std::move(one));
    }
    const std::size_t done = std::count_if(entry.log.tries.begin(), entry.log.tries.end(),
                                           [](const TNotifyTry& one) { return !one.duplicate; });
    if (outcome.success || done >= kNotifyMaxTries) {
        entry.log.state = outcome.success ? TNotifyState::Delivered : TNotifyState::GaveUp;
        return true;
    }
    auto due = entry.first_due;
    for (std::size_t gap = 0; gap < done; ++gap) {
        due += kNotifyRetryGaps[gap];
    }
    entry.due = due;
    return false;
}

std::string TNotifier::SignedBody(const TEntry& entry) const {
    std::shared_ptr<const TGatewayCert> cert;
    EVP_PKEY* key = key_.get();
    if (entry.request.cert_mode && certs_ != nullptr) {
        cert = certs_->Current();
        key = cert->key.get();
    }
    return SignedNotificationBody(entry.form, BeijingStamp(clock_()), entry.request, key, entry.log.tampered);
}

TNotifier::TDeliveryOutcome TNotifier::Deliver(const TEntry& entry, const std::string& body) {
    TDeliveryOutcome outcome;
    const std::string content_type = "application/x-www-form-urlencoded; charset=" + entry.request.charset;
    for (int copy = 0; copy < (entry.log.twice ? 2 : 1); ++copy) {
        TNotifyTry one = PostOnce(entry.request.url, body, content_type);
        one.duplicate = copy > 0;
        outcome.success =
            outcome.success || (one.http_status >= 200 && one.http_status < 300 && one.answer_head == "success");
        outcome.tries.push_back(std::move(one));
    }
    return outcome;
}

TNotifyTry TNotifier::PostOnce(const std::string& url, const std::string& body, const std::string& content_type) {
    TNotifyTry one;
    one.time = BeijingStamp(clock_());
    TTransfer transfer;
    transfer.any_host = options_.any_host;
    transfer.stopping = &stopping_;
    TCurlHandle curl(curl_easy_init());
    if (!curl) {
        one.answer_head = "curl_easy_init failed";
        return one;
    }
    const TSlistHandle headers =
        SetUpPost(curl.get(), {.url = url,
                               .body = body,
                               .content_type = content_type,
                               .write = CollectAnswer,
                               .write_data = &transfer,
                               .connect_timeout_ms = static_cast<long>(options_.connect_timeout.count()),
                               .timeout_ms = static_cast<long>(options_.answer_timeout.count())});
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, ""); // never through a proxy: it would reach other hosts
    curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    one.http_status = static_cast<int>(status);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 0)) {
        one.answer_head = transfer.refused_address ? std::string("refused: the address is not a loopback address")
                                                   : std::string(curl_easy_strerror(code));
        one.http_status = 0;
        return one;
    }
    one.answer_head =
        transfer.answer.size() > kAnswerHeadBytes ? transfer.answer.substr(0, kAnswerHeadBytes) : transfer.answer;
    return one;
}

std::string RenderNotifyLogs(const std::vector<TNotifyLog>& logs) {
    if (logs.empty()) {
        return {};
    }
    std::string html = "<h2>异步通知</h2><table id=\"notifications\"><tr><th>商户订单号</th><th>trade_status</th>"
                       "<th>notify_id</th><th>notify_url</th><th>状态</th><th>发送时间</th><th>HTTP</th>"
                       "<th>应答（开头）</th></tr>";
    for (const TNotifyLog& log : logs) {
        std::string state = NotifyStateName(log.state);
        if (!log.refusal.empty()) {
            state += "：" + log.refusal;
        }
        if (log.tampered) {
            state += "（签名被篡改）";
        }
        if (log.twice) {
            state += "（发送两次）";
        }
        const std::size_t rows = std::max<std::size_t>(1, log.tries.size());
        const std::string span = rows > 1 ? " rowspan=\"" + std::to_string(rows) + "\"" : "";
        html += "<tr data-notify-id=\"" + HtmlEscape(log.notify_id) + "\">";
        for (const std::string* text : {&log.out_trade_no, &log.trade_status, &log.notify_id, &log.url,
                                        static_cast<const std::string*>(&state)}) {
            html += "<td" + span + ">" + HtmlEscape(*text) + "</td>";
        }
        if (log.tries.empty()) {
            html += "<td></td><td></td><td></td></tr>";
        }
        for (std::size_t i = 0; i < log.tries.size(); ++i) {
            const TNotifyTry& one = log.tries[i];
            html += (i > 0 ? "<tr>" : "") + std::string("<td>") + HtmlEscape(one.time) + "</td><td>" +
                    (one.http_status != 0 ? std::to_string(one.http_status) : "—") + "</td><td class=\"answer\">" +
                    HtmlEscape(one.answer_head) + "</td></tr>";
        }
    }
    return html + "</table>";
}

} // namespace f2fpay::sandbox
