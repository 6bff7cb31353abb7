// Trades that wait for the buyer, on the sandbox's clock: payment codes whose buyer confirms by
// themself or never, time-outs that close unpaid trades and QR pages, and the clock endpoint
// that moves the sandbox's time so none of this needs real waiting.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Server.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using TTimePoint = std::chrono::system_clock::time_point;

// Waits until the test plays the buyer with BuyerConfirms.
constexpr const char* kConfirmsOnPage = "280000000000000010";
// Confirmed by the sandbox itself once 10 s have passed on its clock.
constexpr const char* kConfirmsItself = "280000000000000040";
// Waits until it is cancelled or times out; BuyerConfirms throws for it.
constexpr const char* kNeverConfirms = "280000000000000050";

// "yyyy-mm-dd hh:mm:ss" in Beijing time, as the gateway stamps.
TTimePoint FromBeijingStamp(const std::string& text) {
    // Zeroed first, because get_time sets just the fields named in the format.
    std::tm parts{};
    std::istringstream in(text);
    in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    EXPECT_FALSE(in.fail()) << text;
    // timegm reads the fields as UTC whatever the machine's time zone. Beijing is 8 hours ahead,
    // so 08:00:00 on the stamp becomes 00:00:00 UTC.
    return std::chrono::system_clock::from_time_t(timegm(&parts)) - hours(8);
}

// The tests share a sandbox whose clock only moves forward, so each takes fresh order numbers and
// measures from its own start. Helpers named for an ending tell how the client call ended; the
// others return a value from the answer.
class Waiting : public SharedSandbox<> {
protected:
    void SetUp() override { client_ = MakeClient(sandbox()); }
    TAliPay& client() { return *client_; }

    // Moves the sandbox's clock and keeps count, so that the tests know the sandbox's time.
    static void Advance(seconds by) {
        sandbox().AdvanceClock(by);
        advanced_ += by;
    }
    // The sandbox's time as the tests reckon it: this machine's clock plus the advances made so
    // far. It holds only while every advance is also added to advanced_.
    static TTimePoint SandboxNow() { return std::chrono::system_clock::now() + advanced_; }

    // Pays with code; how it ended.
    TEnding PayEnding(const std::string& out_trade_no, const std::string& code, const std::string& timeout_express) {
        TPayArgs args = PayArgs(out_trade_no, "9.90", "等待买家", code);
        args.timeout_express = timeout_express;
        return EndingOf([&] { return client().Pay(args); });
    }
    // Pays with code; returns the answer's code.
    std::string PayWith(const std::string& out_trade_no, const std::string& code,
                        const std::string& timeout_express = "") {
        // The ending is dropped because the code says enough: 10000 for paid, 10003 for waiting.
        PayEnding(out_trade_no, code, timeout_express);
        return Member(client().LastAnswer(), "code");
    }
    // Precreates; how it ended.
    TEnding PrecreateEnding(const std::string& out_trade_no, const std::string& qr_timeout,
                            const std::string& timeout = "") {
        TPrecreateArgs args = PrecreateArgs(out_trade_no, "6.60");
        args.qr_code_timeout_express = qr_timeout;
        args.timeout_express = timeout;
        return EndingOf([&] { return client().precreate(args); });
    }
    // Precreates; returns the qr_code, or the failure's message when there is none.
    std::string Precreate(const std::string& out_trade_no, const std::string& qr_timeout,
                          const std::string& timeout = "") {
        const TEnding ending = PrecreateEnding(out_trade_no, qr_timeout, timeout);
        // Returning the message lets a caller's check for "/qr/" fail with the reason in its
        // output.
        return ending.threw ? ending.message : Member(client().LastAnswer(), "qr_code");
    }
    TJson Query(const std::string& out_trade_no) {
        const TEnding ending = EndingOf([&] { return client().query(Now(), out_trade_no, ""); });
        const TJson node = client().LastAnswer();
        // The client must throw exactly when the answer's code is not 10000. The node is returned
        // in both cases, so callers can read the sub_code of a refusal.
        EXPECT_EQ(ending.threw, Member(node, "code") != "10000") << ending;
        return node;
    }
    std::string Status(const std::string& out_trade_no) {
        const TJson node = Query(out_trade_no);
        // One string covers both outcomes, so a test can compare it with TRADE_CLOSED as well as
        // with ACQ.TRADE_NOT_EXIST.
        return Member(node, "code") == "10000" ? Member(node, "trade_status") : Member(node, "sub_code");
    }

    // Static, because the clock stays advanced from one test to the next while the fixture object
    // is made anew; an ordinary member would start again at 0.
    inline static seconds advanced_{0};

private:
    std::unique_ptr<TAliPay> client_;
};

// The path of a QR code's address.
std::string PathOf(const std::string& qr_code) {
    // Needs an address that contains "/qr/"; without it find gives npos and substr throws.
    return qr_code.substr(qr_code.find("/qr/"));
}

TEST_F(Waiting, ABuyerWhoConfirmsByThemselfPaysOnceTheSandboxTimePassesTheDelay) {
    const std::string order = NewNumber("W");
    const TTimePoint paid_at = SandboxNow();
    ASSERT_EQ(PayWith(order, kConfirmsItself), "10003");
    EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
    // 5 s is short of the 10 s delay and 5 + 6 = 11 s is past it. Real time runs on as well, so
    // the first step has to stay well below 10.
    Advance(seconds(5));
    EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
    Advance(seconds(6));
    const TJson node = Query(order);
    EXPECT_EQ(Member(node, "trade_status"), "TRADE_SUCCESS") << node.dump();
    EXPECT_EQ(Member(node, "receipt_amount"), "9.90");
    // Paid when the buyer confirmed, 10 s after the payment, on the sandbox's clock.
    const auto stamp = FromBeijingStamp(Member(node, "send_pay_date"));
    // The 30 s allow for the real time the requests take and for stamps in whole seconds.
    EXPECT_LT(std::chrono::abs(stamp - (paid_at + seconds(10))), seconds(30)) << Member(node, "send_pay_date");
}

TEST_F(Waiting, AConfirmationDueBeforeTheExpiryWinsWhenTheClockJumpsPastBoth) {
    const std::string order = NewNumber("W");
    const TTimePoint paid_at = SandboxNow();
    ASSERT_EQ(PayWith(order, kConfirmsItself, "1m"), "10003");
    // One jump over both moments, the confirmation at 10 s and the expiry at 60 s, with no request
    // in between. The sandbox must settle them in the order they fell due, and the payment is
    // stamped with the first, not with the time of the query.
    Advance(hours(1));
    const TJson node = Query(order);
    EXPECT_EQ(Member(node, "trade_status"), "TRADE_SUCCESS") << node.dump();
    const auto stamp = FromBeijingStamp(Member(node, "send_pay_date"));
    EXPECT_LT(std::chrono::abs(stamp - (paid_at + seconds(10))), seconds(30)) << Member(node, "send_pay_date");
}

TEST_F(Waiting, ABuyerWhoNeverConfirmsLeavesTheTradeWaitingUntilItIsCancelled) {
    const std::string order = NewNumber("W");
    ASSERT_EQ(PayWith(order, kNeverConfirms), "10003");
    Advance(minutes(2)); // short of the 3 minutes a waiting barcode payment lasts by default
    EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
    // Nothing to press on the buyer's page either.
    EXPECT_THROW(sandbox().BuyerConfirms(order), std::runtime_error);
    ASSERT_TRUE(client().cancel(Now(), order, ""));
    // Nothing had been paid, so cancelling closes the trade and has no money to return.
    EXPECT_EQ(Member(client().LastAnswer(), "action"), "close");
    EXPECT_EQ(Status(order), "TRADE_CLOSED");
    EXPECT_EQ(Member(Query(order), "receipt_amount"), "0.00");
}

// Each time-out is checked 30 s before and 30 s after it runs out; for "5m" that is at 270 s and
// at 330 s.
TEST_F(Waiting, AWaitingBarcodePaymentClosesWhenItsTimeRunsOut) {
    struct Case {
        std::string timeout_express;
        seconds lasts;
    };
    const std::vector<Case> cases = {
        {"", minutes(3)},
        {"5m", minutes(5)},
        {"2h", hours(2)},
        {"1c", seconds(0)}, // until the next midnight in Beijing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_express);
        seconds lasts = c.lasts;
        // The zero in the table is a placeholder for this row, since the time left depends on when
        // the test runs.
        if (c.timeout_express == "1c") {
            auto until_midnight = [] {
                const TTimePoint now = SandboxNow();
                // Adding 8 hours makes the cut to whole days fall on Beijing's midnight. At 23:00
                // in Beijing the cut gives 00:00 of that day, one day more gives the coming
                // midnight, and taking the 8 hours off again leaves 1 hour to go.
                const auto midnight = std::chrono::floor<std::chrono::days>(now + hours(8)) + std::chrono::days(1);
                return std::chrono::duration_cast<seconds>(midnight - hours(8) - now);
            };
            // Close to midnight the day could end before the check 30 s ahead of it. Three minutes
            // take the clock past midnight, and the time left is then almost a full day.
            if (until_midnight() < minutes(2)) {
                Advance(minutes(3));
            }
            lasts = until_midnight();
        }
        const std::string order = NewNumber("W");
        ASSERT_EQ(PayWith(order, kConfirmsOnPage, c.timeout_express), "10003");
        Advance(lasts - seconds(30));
        EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
        Advance(seconds(60));
        EXPECT_EQ(Status(order), "TRADE_CLOSED");
        // Closed for good: the buyer cannot confirm it, the merchant cannot pay it again.
        EXPECT_THROW(sandbox().BuyerConfirms(order), std::runtime_error);
        // This code pays a new order at once, so the refusal can come only from the closed trade.
        TPayArgs again = PayArgs(order, "9.90", "等待买家", kGoodAuthCode);
        EXPECT_TRUE(EndingOf([&] { return client().Pay(again); }).RefusedWith("ACQ.TRADE_HAS_CLOSE"));
    }
}

// Each order is precreated, scanned and then left to expire with the payment page still open. The
// cases differ in which time-out applies and whether it counts from the precreate or from the
// scan.
TEST_F(Waiting, APrecreatedOrderClosesAtItsTimeAndItsPageRefusesToPay) {
    struct Case {
        std::string name;
        std::string qr_code_timeout_express;
        std::string timeout_express;
        seconds scanned_after; // from the precreate
        seconds closes_after;  // from the precreate
    };
    const std::vector<Case> cases = {
        {"the code's own time-out counts from the precreate", "3m", "", seconds(30), minutes(3)},
        {"and wins over timeout_express", "3m", "1h", seconds(30), minutes(3)},
        {"without it the code lasts 2 hours", "", "", hours(1), hours(2)},
        {"timeout_express alone counts from the scan", "", "10m", hours(1), hours(1) + minutes(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string order = NewNumber("WQ");
        const std::string qr_code = Precreate(order, c.qr_code_timeout_express, c.timeout_express);
        ASSERT_NE(qr_code.find("/qr/"), std::string::npos) << qr_code;
        Advance(c.scanned_after);
        // The scan turns the precreated order into a trade, and timeout_express starts to count
        // here when it is the one that applies.
        sandbox().BuyerScans(qr_code);
        // The page as the buyer keeps it open, with its pay button.
        const std::string page = sandbox().Get(PathOf(qr_code));
        const auto csrf_at = page.find("name=\"csrf\" value=\"");
        ASSERT_NE(csrf_at, std::string::npos) << page;
        // 19 is the length of the text searched for above, so the token runs from there to the
        // next quotation mark.
        const std::string csrf = page.substr(csrf_at + 19, page.find('"', csrf_at + 19) - csrf_at - 19);

        // Both times count from the precreate, so the part before the scan is taken off. In the
        // first case 180 - 30 - 30 = 120 s bring the clock to 150 s, and the next step to 210 s,
        // past the 180 s limit.
        Advance(c.closes_after - c.scanned_after - seconds(30));
        EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
        Advance(seconds(60));
        EXPECT_EQ(Status(order), "TRADE_CLOSED");
        // The token comes from the page opened in time, so it is the expiry that refuses the press
        // and not a missing token.
        const THttpAnswer pressed = PostRaw(sandbox(), PathOf(qr_code) + "/pay", "csrf=" + csrf);
        EXPECT_EQ(pressed.status, 410) << pressed.body;
        EXPECT_NE(pressed.body.find("订单已超时关闭"), std::string::npos) << pressed.body;
        int status = 0;
        const std::string reopened = sandbox().Get(PathOf(qr_code), &status);
        // A scanned order that has expired still has a page, now without the pay button. A code
        // that nobody scanned in time answers 410 instead, as the next test shows.
        EXPECT_EQ(status, 200);
        EXPECT_NE(reopened.find("id=\"expired\""), std::string::npos) << reopened;
        EXPECT_EQ(reopened.find("id=\"pay\""), std::string::npos) << reopened;
        EXPECT_EQ(Status(order), "TRADE_CLOSED");
    }
}

TEST_F(Waiting, ACodeNobodyScannedInTimeCannotBeScannedOrPaid) {
    const std::string order = NewNumber("WQ");
    const std::string qr_code = Precreate(order, "1m");
    // 90 s are past the one minute the code lasts, and nobody has scanned it.
    Advance(seconds(90));
    int status = 0;
    const std::string page = sandbox().Get(PathOf(qr_code), &status);
    EXPECT_EQ(status, 410);
    EXPECT_NE(page.find("二维码已过期"), std::string::npos) << page;
    EXPECT_THROW(sandbox().BuyerPays(qr_code), std::runtime_error);
    // Never scanned, it never became a trade, and the buyer's overview no longer offers it.
    EXPECT_EQ(Status(order), "ACQ.TRADE_NOT_EXIST");
    EXPECT_EQ(sandbox().Get("/").find(PathOf(qr_code)), std::string::npos);
    // Precreated again, the order gets a fresh time.
    ASSERT_EQ(Precreate(order, "5m"), qr_code);
    sandbox().BuyerPays(qr_code);
    EXPECT_EQ(Status(order), "TRADE_SUCCESS");
}

TEST_F(Waiting, MalformedTimeOutsAreRefusedAndNothingIsCreated) {
    // No unit, a fraction, zero, signs, spaces, a capital or unknown unit, a unit without number
    // and a number too large for 64 bits. 16d, 361h and 21601m lie just above the limit of 15
    // days, which is 360h or 21600m.
    const std::vector<std::string> malformed = {
        "90", "1.5h", "0m",  "16d", "361h", "21601m", "-5m", "+5m",
        "5M", " 5m",  "5 m", "2c",  "0c",   "m",      "1w",  "99999999999999999999m"};
    // Each time-out field, given value; how the request ended.
    const std::vector<std::pair<std::string, std::function<TEnding(const std::string&, const std::string&)>>> fields = {
        {"timeout_express",
         [this](const std::string& order, const std::string& value) { return PayEnding(order, kGoodAuthCode, value); }},
        {"qr_code_timeout_express",
         [this](const std::string& order, const std::string& value) { return PrecreateEnding(order, value); }},
        {"timeout_express",
         [this](const std::string& order, const std::string& value) { return PrecreateEnding(order, "", value); }},
    };
    for (const std::string& value : malformed) {
        SCOPED_TRACE(value);
        for (const auto& [field, send] : fields) {
            SCOPED_TRACE(field);
            // A new number for each attempt, so that the unknown trade below proves this very
            // request left nothing behind.
            const std::string order = NewNumber("WX");
            const TEnding refused = send(order, value);
            EXPECT_TRUE(refused.RefusedWith("ACQ.INVALID_PARAMETER")) << refused;
            // The message must name the field at fault, which matters because a precreate takes
            // two time-outs.
            EXPECT_NE(refused.gateway.sub_msg.find(field), std::string::npos) << refused;
            EXPECT_EQ(Status(order), "ACQ.TRADE_NOT_EXIST");
        }
    }
    // The edges of the range are taken.
    for (const std::string value : {"1m", "15d", "360h", "21600m", "1c"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(PayWith(NewNumber("WX"), kGoodAuthCode, value), "10000");
        // The same value goes into both time-outs, so the limits of each field are covered.
        EXPECT_NE(Precreate(NewNumber("WX"), value, value).find("/qr/"), std::string::npos);
    }
}

TEST_F(Waiting, OnlyTheSandboxsOwnSideMovesTheClock) {
    const std::string order = NewNumber("W");
    // This order serves as the probe: its buyer confirms after 10 s of sandbox time, so a refused
    // request that still moved the clock by 3600 s would show as a paid trade.
    ASSERT_EQ(PayWith(order, kConfirmsItself), "10003");
    const std::string site = sandbox().base_url();
    const auto http = SandboxHttp(sandbox());
    struct Case {
        std::string name;
        std::string origin; // empty: none sent
        std::string form;
        int status;
        // Sent unless a row says otherwise, so the other rows are refused for their origin or
        // their form and not for a missing header.
        bool control_header = true;
    };
    const std::vector<Case> refused = {
        {"no control header (a plain form post from any page)", "", "advance=3600", 403, false},
        {"a page of another site", "https://shop.example", "advance=3600", 403},
        {"another port on this host", "https://127.0.0.1:1", "advance=3600", 403},
        {"a negative advance", "", "advance=-5", 400},
        {"a fraction", "", "advance=1.5", 400},
        {"no number", "", "advance=soon", 400},
        {"more than a year and a day", "", "advance=31622401", 400},
        {"no advance", "", "", 400},
        {"an unknown field", "", "advance=5&rewind=5", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        if (c.control_header) {
            headers.emplace(sandbox::kControlHeader, "1");
        }
        if (!c.origin.empty()) {
            headers.emplace("Origin", c.origin);
        }
        const auto result = http->Post("/sandbox/clock", headers, c.form, "application/x-www-form-urlencoded");
        // Without a response the result is empty and must not be dereferenced, so the test stops
        // here.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status) << result->body;
    }
    // None of them moved the time: the buyer has not confirmed yet.
    EXPECT_EQ(Status(order), "WAIT_BUYER_PAY");
    // The sandbox's own pages may.
    const auto own = http->Post("/sandbox/clock", {{"Origin", site}, {sandbox::kControlHeader, "1"}}, "advance=11",
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << own->body;
    // This advance was posted directly and not through Advance, so it is added by hand; otherwise
    // SandboxNow would lag 11 s behind for the tests that follow.
    advanced_ += seconds(11);
    EXPECT_EQ(Status(order), "TRADE_SUCCESS");
}

// Runs the program with --help and reads the README, then looks for the same items in both, so a
// code or endpoint left out of either one fails. It needs no running sandbox and therefore no
// fixture.
TEST(SandboxManual, ListsEverySpecialPaymentCodeAndTheClock) {
    std::string help;
    FILE* pipe = popen(F2FPAY_SANDBOX_EXE " --help", "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // fread does not end the buffer with a null, so exactly the n bytes read are appended; 0 ends
    // the loop.
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        help.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::ifstream readme_file(F2FPAY_SOURCE_DIR "/README.md");
    // The empty braces make the end-of-stream iterator. If the file cannot be opened the text is
    // empty, and the searches below fail.
    const std::string readme{std::istreambuf_iterator<char>(readme_file), {}};
    for (const std::string& manual : {help, readme}) {
        // The first 40 bytes are enough to tell in a failure which of the two texts lacks the
        // item.
        SCOPED_TRACE(manual.substr(0, 40));
        for (const char* item : {"280000000000000010", "280000000000000020", "280000000000000030", kConfirmsItself,
                                 kNeverConfirms, "/sandbox/clock", "advance=SECONDS"}) {
            EXPECT_NE(manual.find(item), std::string::npos) << item;
        }
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
