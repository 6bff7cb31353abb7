// The sandbox remembers: trades, refunds, the clock and registered applications survive a
// restart (also a crash) through DIR/sandbox.sqlite, refunds stay within what was paid across
// it, --memory writes no file, and a file the sandbox cannot use stops the start with a clear
// message.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Certificates.h"
#include "GatewayTestKit.h"
#include "Money.h"
#include "Sqlite.h"

namespace f2fpay::sandbox_tests {
namespace {

using f2fpay::testing::TSandboxState;

// Both fields are kept as the text the gateway sent, so the tests compare amounts such as "3.00"
// literally, including the two decimals.
struct TRefundAnswer {
    // "Y" when this request moved money, "N" when its request number had already been refunded
    // before.
    std::string fund_change;
    // The running total refunded on the order, not this request's share: after refunds of 3.00 and
    // 7.00 it reads "10.00".
    std::string refund_fee;
};

// For refunds that should succeed. A refusal throws out of client.refund, so tests that expect one
// call the client inside FailureOf instead.
TRefundAnswer Refund(TAliPay& client, const std::string& order, const std::string& amount,
                     const std::string& request_no) {
    EXPECT_TRUE(client.refund(RefundArgs(order, amount, request_no)));
    const TJson node = client.LastAnswer();
    return {Member(node, "fund_change"), Member(node, "refund_fee")};
}

// Needs an order that exists as a trade; for an unknown one the query throws and the test fails.
std::string TTradeStatus(TAliPay& client, const std::string& order) {
    EXPECT_TRUE(client.query(Now(), order, ""));
    return Member(client.LastAnswer(), "trade_status");
}

// The refund_amount that a refund query finds for the request number ("" when none).
std::string RefundedBy(TAliPay& client, const std::string& order, const std::string& request_no) {
    // The query succeeds even for a request number that was never refunded. The concurrent test
    // relies on this when it asks for numbers whose refunds were refused.
    EXPECT_TRUE(client.fastpay_refund_query(Now(), order, "", request_no));
    return Member(client.LastAnswer(), "refund_amount");
}

TEST(Restart, PaymentAndRefundsSurviveARestartAndACrash) {
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "killed" : "stopped");
        SandboxProcess sandbox({}, TSandboxState::File);
        const std::string order = NewNumber("RS");
        PayNow(*MakeClient(sandbox), order, "10.00");

        sandbox.Restart(crash);
        auto client = MakeClient(sandbox);
        EXPECT_EQ(TTradeStatus(*client, order), "TRADE_SUCCESS");
        const TRefundAnswer first = Refund(*client, order, "3.00", "R1");
        EXPECT_EQ(first.fund_change, "Y");
        EXPECT_EQ(first.refund_fee, "3.00");

        sandbox.Restart(crash);
        client = MakeClient(sandbox);
        const TRefundAnswer again = Refund(*client, order, "3.00", "R1");
        EXPECT_EQ(again.fund_change, "N"); // the same request number refunds once
        EXPECT_EQ(again.refund_fee, "3.00");
        EXPECT_EQ(RefundedBy(*client, order, "R1"), "3.00");
        const std::string refused = FailureOf([&] { client->refund(RefundArgs(order, "7.01", "R2")); });
        EXPECT_NE(refused.find("ACQ.REASON_TRADE_REFUND_FEE_ERR"), std::string::npos) << refused;
        EXPECT_EQ(Refund(*client, order, "7.00", "R2").refund_fee, "10.00");

        sandbox.Restart(crash);
        client = MakeClient(sandbox);
        EXPECT_EQ(TTradeStatus(*client, order), "TRADE_CLOSED");
        EXPECT_EQ(RefundedBy(*client, order, "R2"), "7.00");
        // One out_trade_no, one trade: paying the order again is refused.
        const std::string repaid = FailureOf([&] { client->Pay(PayArgs(order, "10.00")); });
        EXPECT_NE(repaid.find("ACQ.TRADE_HAS_CLOSE"), std::string::npos) << repaid;
    }
}

// Two orders are left unfinished when the sandbox is killed, one precreated and not yet scanned,
// one waiting for the buyer's confirmation. Both must be payable afterwards from what the file
// holds.
TEST(Restart, AQrOrderAndAWaitingPaymentGoOnAfterARestart) {
    SandboxProcess sandbox({}, TSandboxState::File);
    auto client = MakeClient(sandbox);
    const std::string qr_order = NewNumber("RQ");
    ASSERT_TRUE(client->precreate(PrecreateArgs(qr_order, "5.00")));
    // Taken before the crash and used after it, so the restarted sandbox must still know this code
    // under the same address.
    const std::string qr_code = Member(client->LastAnswer(), "qr_code");
    const std::string waiting = NewNumber("RW");
    // How Pay ends does not matter here; the answer's code, 10003, shows that the payment waits
    // for the buyer.
    FailureOf([&] { client->Pay(PayArgs(waiting, "2.00", "咖啡", "280000000000000010")); });
    EXPECT_EQ(Member(client->LastAnswer(), "code"), "10003");

    sandbox.Restart(true);
    sandbox.BuyerPays(qr_code);
    sandbox.BuyerConfirms(waiting);
    client = MakeClient(sandbox);
    EXPECT_EQ(TTradeStatus(*client, qr_order), "TRADE_SUCCESS");
    EXPECT_EQ(TTradeStatus(*client, waiting), "TRADE_SUCCESS");
}

// The year of a "yyyy-MM-dd HH:mm:ss" stamp.
int YearOf(const std::string& stamp) {
    // A missing stamp gives 0. The tests then compare 0 with 0 + 1, so two missing stamps do not
    // pass as a moved clock.
    return stamp.size() >= 4 ? std::atoi(stamp.substr(0, 4).c_str()) : 0;
}

TEST(Restart, TheClockAndRegisteredApplicationsSurvive) {
    // Two further applications, one in each mode, whose keys are made outside the sandbox.
    const auto outside = std::filesystem::temp_directory_path() / ("f2fpay-restart-" + std::to_string(::getpid()));
    // The process id in the folder's name keeps test runs that go on at the same time apart.
    std::filesystem::create_directories(outside);
    const auto [cert_key, cert] = MakeOutsideCert(outside.string(), "restart");
    // Everything below signs with this certificate's key or starts the sandbox with its path, so
    // the test ends here without it.
    ASSERT_FALSE(cert.empty());
    TPKey key_app_key = NewRsaKey();
    const std::string key_app_public = (outside / "key_public.pem").string();
    // The unnamed stream is closed at the end of this statement, so the key is on disk before the
    // sandbox starts and reads it.
    std::ofstream(key_app_public) << PublicKeyPem(key_app_key.get());
    constexpr const char* kKeyApp = "2021000000000771";
    constexpr const char* kCertApp = "2021000000000772";

    SandboxProcess sandbox(
        {"--app", std::string(kKeyApp) + "=" + key_app_public, "--cert-app", std::string(kCertApp) + "=" + cert},
        TSandboxState::File);
    const TPKey cert_app_key = LoadKey(TKeyKind::Private, cert_key);
    const std::string cert_sn = CertificateSn(LoadCertificates(cert).front().get());
    // The root certificate lies in the sandbox's own folder, so its SN can be worked out only once
    // the sandbox has started.
    const std::string root_sn = RootCertSn(LoadCertificates(sandbox.dir() + "/alipay_root_cert.pem"));
    // A query of an order that does not exist, signed by the application: registered, it is
    // answered ACQ.TRADE_NOT_EXIST; unknown, isv.invalid-app-id.
    auto ask = [&](const char* app_id, EVP_PKEY* key, bool cert_mode) {
        TFormFields params =
            CommonParams(app_id, "alipay.trade.query", R"({"out_trade_no":")" + NewNumber("RA") + R"("})");
        // The two SNs are part of what is signed, so they must be in params before SignedBody
        // runs.
        if (cert_mode) {
            params.insert(params.begin(), {{"alipay_root_cert_sn", root_sn}, {"app_cert_sn", cert_sn}});
        }
        const THttpAnswer http = PostRaw(sandbox, "/gateway.do", SignedBody(params, key));
        return ReadAnswer(http.body).SubCode();
    };
    // Reads the sandbox's clock indirectly, from the payment time it stamps on a new order. A new
    // client is made per call, so it works before and after the restart.
    auto year_paid = [&] {
        auto client = MakeClient(sandbox);
        PayNow(*client, NewNumber("RC"), "1.00");
        return YearOf(Member(client->LastAnswer(), "gmt_payment"));
    };

    const int this_year = year_paid();
    // 366 days are 31622400 seconds, one less than the advance that waiting_test.cpp expects to be
    // refused as too long.
    sandbox.AdvanceClock(std::chrono::hours(24 * 366));
    EXPECT_EQ(year_paid(), this_year + 1);
    EXPECT_EQ(ask(kKeyApp, key_app_key.get(), false), "ACQ.TRADE_NOT_EXIST");
    EXPECT_EQ(ask(kCertApp, cert_app_key.get(), true), "ACQ.TRADE_NOT_EXIST");

    // Started again without --app and --cert-app: both are still registered.
    sandbox.Restart(false, std::vector<std::string>{});
    // The new process was given no advance of its own, so the extra year can come only from the
    // stored state.
    EXPECT_EQ(year_paid(), this_year + 1);
    EXPECT_EQ(ask(kKeyApp, key_app_key.get(), false), "ACQ.TRADE_NOT_EXIST");
    EXPECT_EQ(ask(kCertApp, cert_app_key.get(), true), "ACQ.TRADE_NOT_EXIST");
    // A certificate-mode application still needs its SNs.
    EXPECT_EQ(ask(kCertApp, cert_app_key.get(), false), "isv.invalid-alipay-root-cert-sn");
    // The counter-check: a properly signed request from an application that was never registered
    // gets a different answer, so the ones above do prove registration.
    EXPECT_EQ(ask("2021000000000773", key_app_key.get(), false), "isv.invalid-app-id");
    std::filesystem::remove_all(outside);
}

TEST(Restart, OnlyTheFileStateWritesSandboxSqlite) {
    for (const TSandboxState state : {TSandboxState::Memory, TSandboxState::File}) {
        const bool file = state == TSandboxState::File;
        SCOPED_TRACE(file ? "file" : "memory");
        SandboxProcess sandbox({}, state);
        auto client = MakeClient(sandbox);
        const std::string order = NewNumber("RM");
        PayNow(*client, order, "1.00");
        // By now a payment and a clock change have happened, both of which the file state has to
        // store, so the check for the file below is not made too early.
        sandbox.AdvanceClock(std::chrono::seconds(60));
        const std::string db = sandbox.dir() + "/sandbox.sqlite";
        EXPECT_EQ(std::filesystem::exists(db), file);
        EXPECT_FALSE(std::filesystem::exists(db + "-shm")); // the file is locked, no shared memory
        // The word struct is needed, because stat is also the name of the function called below.
        struct stat info {};
        if (file && stat(db.c_str(), &info) == 0) {
            // The mask drops the file type bits from st_mode; what remains must be read and write
            // for the owner and nothing for others.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        sandbox.Restart();
        client = MakeClient(sandbox);
        // FailureOf gives "" when nothing was thrown, which here means that the order was found.
        const std::string found = FailureOf([&] { client->query(Now(), order, ""); });
        if (file) {
            EXPECT_EQ(found, "");
        } else {
            EXPECT_NE(found.find("ACQ.TRADE_NOT_EXIST"), std::string::npos) << found;
        }
        EXPECT_EQ(std::filesystem::exists(db), file);
    }
}

// Eight threads send 96 refund requests that share 14 request numbers, and the sandbox is killed
// in the middle. Which refunds get through is left to chance, so the checks are limits and
// agreements between answers and stored state, not fixed results.
TEST(Restart, ConcurrentRefundsAcrossACrashNeverExceedWhatWasPaid) {
    constexpr int kThreads = 8;
    constexpr int kRequestsPerThread = 12;
    constexpr int kRequestNumbers = 14; // 14 refunds of 1.00 asked for, 10.00 paid
    SandboxProcess sandbox({}, TSandboxState::File);
    const std::string order = NewNumber("RK");
    PayNow(*MakeClient(sandbox), order, "10.00");

    // Guards money_moved and max_fee_cents. The counter answered is atomic instead, because the
    // main thread polls it without the lock.
    std::mutex mutex;
    std::map<std::string, int> money_moved; // request number -> answers with fund_change "Y"
    // The highest refund total that the sandbox has told any of the clients.
    TCents max_fee_cents = 0;
    std::atomic<int> answered{0};
    // Made before the threads start: the restart rewrites the sandbox's addresses (to the same).
    std::vector<std::unique_ptr<TAliPay>> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.push_back(MakeClient(sandbox, {}, std::chrono::seconds(5)));
    }
    auto worker = [&](int thread) {
        for (int i = 0; i < kRequestsPerThread; ++i) {
            // The threads' numbers overlap on purpose: thread 0 asks for RQ0 to RQ11, thread 1 for
            // RQ5 to RQ13 and then RQ0 to RQ2, so the same refund is requested from several
            // threads.
            const std::string request_no = "RQ" + std::to_string((thread * 5 + i) % kRequestNumbers);
            TJson node;
            // A refusal (nothing left to refund) or an answer cut off by the crash throws.
            FailureOf([&] {
                // Each thread has its own client, so LastAnswer cannot be another thread's. After
                // a throw node stays null and nothing is counted.
                if (clients[thread]->refund(RefundArgs(order, "1.00", request_no))) {
                    node = clients[thread]->LastAnswer();
                }
            });
            // Failed requests count too, otherwise the wait for the crash could run to its limit
            // when refunds are refused.
            ++answered;
            std::lock_guard lock(mutex);
            if (!node.is_null()) {
                money_moved[request_no] += Member(node, "fund_change") == "Y" ? 1 : 0;
                // An amount that cannot be read counts as 1000.00, far above the 10.00 paid, so
                // the comparison at the end fails instead of passing it over.
                max_fee_cents = std::max(max_fee_cents, ParseAmount(Member(node, "refund_fee")).value_or(100000));
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    // The sandbox is killed while the refunds are coming in, and comes back on the same port.
    for (int waited = 0; answered < kThreads * 2 && waited < 1000; ++waited) {
        // The crash comes once 16 of the 96 requests have ended. 1000 rounds of 10 ms limit the
        // wait to about ten seconds if the sandbox stops answering.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sandbox.Restart(true);
    for (auto& thread : threads) {
        // After the joins no thread writes the map or the maximum any more, so they are read below
        // without the lock.
        thread.join();
    }

    auto client = MakeClient(sandbox);
    int refunded_cents = 0;
    for (int r = 0; r < kRequestNumbers; ++r) {
        const std::string request_no = "RQ" + std::to_string(r);
        SCOPED_TRACE(request_no);
        // May be 0 for a refund that did happen: the crash can cut off its answer, and the repeat
        // then says "N". Two times "Y" would mean money moved twice.
        EXPECT_LE(money_moved[request_no], 1);
        const std::string amount = RefundedBy(*client, order, request_no);
        if (!amount.empty()) {
            EXPECT_EQ(amount, "1.00");
            refunded_cents += 100;
        }
    }
    EXPECT_LE(refunded_cents, 1000);
    // A total that a client was told must still be there after the crash: whoever read a
    // refund_fee of 4.00 must find at least four stored refunds of 1.00.
    EXPECT_LE(max_fee_cents, refunded_cents);
    EXPECT_EQ(TTradeStatus(*client, order), refunded_cents == 1000 ? "TRADE_CLOSED" : "TRADE_SUCCESS");
    // What is left can still be refunded, and no more.
    if (refunded_cents < 1000) {
        // With seven refunds stored, for example, this asks for 3.00 and the total reaches 10.00.
        EXPECT_EQ(Refund(*client, order, FormatAmount(1000 - refunded_cents), "REST").refund_fee, "10.00");
    }
    EXPECT_NE(FailureOf([&] { client->refund(RefundArgs(order, "0.01", "MORE")); }), "");
}

// SIGTERM and SIGHUP: the payment under way is answered, the store is closed (its write-ahead log
// folded into the file), and the sandbox exits 0; what it answered is kept.
TEST(Restart, AStopSignalAnswersTheRequestInFlightAndClosesTheStore) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        SandboxProcess sandbox({}, TSandboxState::File);
        auto client = MakeClient(sandbox);
        const std::string order = NewNumber("SG");
        sandbox.InjectFault("delay", 1, 5000);
        std::string failure = "not run";
        std::thread paying([&] { failure = FailureOf([&] { PayNow(*client, order, "4.00"); }); });
        for (int i = 0; i < 500 && sandbox.ReadStats().gateway_requests == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int status = sandbox.Stop(signal);
        paying.join();
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(std::filesystem::exists(sandbox.dir() + "/sandbox.sqlite-wal"));
        sandbox.Restart();
        EXPECT_EQ(TTradeStatus(*MakeClient(sandbox), order), "TRADE_SUCCESS");
    }
}

// Runs the sandbox on dir and returns what it printed, when it refuses to start within 20 s.
std::string RefusedStart(const std::string& dir, const std::string& extra_args = "") {
    const std::string command =
        "timeout 20 " F2FPAY_SANDBOX_EXE " --port 0 --dir '" + dir + "' " + extra_args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    return output;
}

TEST(Restart, AFileItCannotUseStopsTheStartWithAClearMessage) {
    SandboxProcess running({}, TSandboxState::File);
    const auto dir = std::filesystem::temp_directory_path() / ("f2fpay-restart-bad-" + std::to_string(::getpid()));
    const struct {
        const char* what;
        void (*make)(const std::string& db);
        const char* message;
    } cases[] = {
        {"not a database", [](const std::string& db) { std::ofstream(db) << std::string(4096, 'x'); },
         "is damaged or not a sandbox database"},
        {"written by a newer sandbox",
         [](const std::string& db) {
             journal::TDatabase file(db);
             file.Execute("PRAGMA user_version = 99");
         },
         "was written by a newer f2fpay-sandbox (its schema version 99, this one knows 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        c.make((dir / "sandbox.sqlite").string());
        const std::string output = RefusedStart(dir.string());
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("--memory"), std::string::npos) << output;
    }
    std::filesystem::remove_all(dir);
    // A second sandbox on the folder of a running one, keeping its state in the file or in
    // memory: refused, and the running one's sandbox.env is left as it was.
    const auto env_text = [&] {
        std::ifstream env(running.dir() + "/sandbox.env");
        return std::string(std::istreambuf_iterator<char>(env), {});
    };
    const std::string env_before = env_text();
    for (const char* extra : {"", "--memory"}) {
        SCOPED_TRACE(extra);
        const std::string output = RefusedStart(running.dir(), extra);
        EXPECT_NE(output.find("is in use by another f2fpay-sandbox"), std::string::npos) << output;
        EXPECT_EQ(env_text(), env_before);
    }
    // The running one goes on.
    PayNow(*MakeClient(running), NewNumber("RU"), "1.00");
}

} // namespace
} // namespace f2fpay::sandbox_tests
