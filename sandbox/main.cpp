// f2fpay-sandbox: a local HTTPS gateway that answers the seven face-to-face trade methods
// the way the Alipay gateway does, with a buyer's web page and fault injection for tests.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "AppAuth.h"
#include "ProfileFile.h"
#include "Server.h"
#include "Version.h"

namespace {

using f2fpay::sandbox::TServerOptions;

// How long a stop waits for the answers in flight (the writing of one is bounded by 10 s).
constexpr auto kStopGrace = std::chrono::seconds(12);

constexpr const char* kUsage = R"(Usage: f2fpay-sandbox [--port N] [--dir DIR] [--memory] [--app ID=PUBLIC_KEY_FILE]...
                      [--cert-app ID=APP_CERT_FILE]...
                      [--write-profile] [--idle-timeout SECONDS] [--notify-any-host]
                      [--strict-timestamp] [--refund-days DAYS]

A local gateway for the Alipay face-to-face trade methods (alipay.trade.pay, precreate,
query, refund, fastpay.refund.query, cancel, close), served over HTTPS on 127.0.0.1.
Trades, refunds, registered applications and the clock are kept in DIR/sandbox.sqlite,
so a restart goes on where the sandbox stopped; one sandbox at a time uses a DIR.

  --port N      listen on port N; 0 (the default) picks a free port
  --dir DIR     folder of the certificates, keys, sandbox.env and sandbox.sqlite
                (default $XDG_CACHE_HOME/f2fpay-sandbox or ~/.cache/f2fpay-sandbox)
  --memory      keep trades, refunds, applications and the clock in memory only:
                everything is lost when the sandbox stops, and no sandbox.sqlite is
                read or written
  --app ID=FILE register a further application with its RSA public key (PEM file)
  --cert-app ID=FILE
                register a further application in certificate mode with its application
                certificate (PEM file)
                (applications registered once stay registered in sandbox.sqlite; a
                later --app or --cert-app of the same ID replaces the key)
  --write-profile
                write (or replace) the profile [sandbox] of the f2fpay configuration file
                ~/.config/f2fpay/config: then f2fpay --profile sandbox talks to this sandbox
  --idle-timeout SECONDS
                close a kept-alive connection after it has waited this long for its
                next request (default 5; decimals allowed, e.g. 0.2)
  --notify-any-host
                send the notifications of trades to any notify_url; without it only
                loopback addresses (127.0.0.0/8, ::1, localhost) are notified and other
                notify_urls are refused with a line on standard error
  --strict-timestamp
                refuse a request whose timestamp is more than 30 minutes from Beijing
                time (UTC+8) now, on the machine's clock, with isv.invalid-timestamp;
                without it such a request is served and a warning line goes to standard
                error and to the buyer's page
  --refund-days DAYS
                a trade can be refunded for this many days after its payment, on the
                sandbox's clock (default 365, at most 3660); then queries answer it
                TRADE_FINISHED and refunds are refused with ACQ.TRADE_HAS_FINISHED
  --help        show this text
  --version     show the version of f2fpay-sandbox

The first line on standard output is "gateway: https://127.0.0.1:PORT/gateway.do".
DIR holds ca.pem (trust it), gateway_public.pem (the gateway's public key), the demo
application 2021000000000001 with app_private.pem and app_public.pem, and sandbox.env
with F2FPAY_GATEWAY, F2FPAY_CA_FILE, F2FPAY_APP_ID, F2FPAY_PRIVATE_KEY, F2FPAY_PUBLIC_KEY.
Certificate mode: alipay_root_cert.pem (the root bundle), alipay_cert_public_key.pem (the
gateway's certificate), the demo application 2021000000000002 with cert_app_private.pem and
app_cert_public_key.pem, and sandbox-cert.env with F2FPAY_APP_CERT, F2FPAY_GATEWAY_CERT and
F2FPAY_ROOT_CERT instead of F2FPAY_PUBLIC_KEY.
Service provider: the application 2021000000000003 with isv_app_private.pem and
isv_app_public.pem, and sandbox-isv.env. A merchant's application grants it on
/sandbox/authorize?app_id=2021000000000003&redirect_uri=LOOPBACK_URL, which redirects with
app_auth_code; alipay.open.auth.token.app exchanges that for the app_auth_token.

Payment codes (auth_code): 16 to 24 digits beginning with 25 to 30 pay at once, except
  280000000000000010  the buyer confirms on the phone (answer 10003; confirm on the page)
  280000000000000020  the buyer's balance is short (ACQ.BUYER_BALANCE_NOT_ENOUGH)
  280000000000000030  the gateway fails (20000)
  280000000000000040  the buyer confirms by themself 10 s later (answer 10003, then
                      TRADE_SUCCESS once the sandbox's clock has passed the 10 s)
  280000000000000050  the buyer never confirms (answer 10003; WAIT_BUYER_PAY until the
                      trade is cancelled, closed or expires)

Time-outs: an unpaid trade closes (TRADE_CLOSED) when its time runs out, and a QR page
past its time refuses to pay. timeout_express of pay counts from the payment (default
3m); qr_code_timeout_express of precreate counts from the precreate and wins; without
it the code lasts 2h and timeout_express, if given, counts from the scan. Values as at
the gateway: 1m to 15d in whole m, h or d, or 1c (until midnight, Beijing time);
anything else is refused with ACQ.INVALID_PARAMETER.

Buyer's side: https://127.0.0.1:PORT/ lists trades and refunds; a precreated order's
qr_code opens its page, which creates the trade (as scanning does) and has a pay button.

Control endpoints (POST /sandbox/...) obey loopback peers only, only requests with
the header "X-F2fpay-Sandbox: 1" and no other site's Origin; others get HTTP 403.

Fault injection: POST /sandbox/next-answers with the form fields
  fault=http500|html|blank|unsigned|bad-signature|delay|close|drop, count=N (default 1,
  at most 1000), ms=M (at most 60000)
makes the next N answers of /gateway.do misbehave; count=0 clears it. close sends half
of the answer and closes the connection; drop carries the request out and closes the
connection before any byte of the answer.

POST /sandbox/stats answers {"connections":N,"gateway_requests":M}: the connections
accepted and the requests to /gateway.do so far.

The clock: POST /sandbox/clock with the form
field advance=SECONDS (0 to 31622400) moves the sandbox's time forward. Every time the
sandbox stamps or compares (gmt_payment, send_pay_date, expiry, the buyers' delays)
is real time plus the sum of these advances, which a restart keeps (unless --memory).

Notifications: a pay or precreate request with notify_url gets the gateway's
asynchronous notifications (trade_status_sync) when its trade is paid, closed,
cancelled or refunded: a form POST in the request's charset, signed with the gateway's
key in the request's sign type, sent again until the receiver answers "success" 4 min,
10 min, 10 min, 1 h, 2 h, 6 h and 15 h (of sandbox time) after the try before. The
buyer's pages show each notification's tries; retries and tries survive a restart
(unless --memory). POST /sandbox/next-notifications with
fault=tampered|twice and count=N (default 1, at most 1000; 0 clears) sends the next N
notifications with a signature that does not verify, or twice.

POST /sandbox/rotate-gateway-cert issues a new gateway certificate (answer: its SN);
untrusted=1 makes one that does not chain to the root bundle.
)";

std::string DefaultDir() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
        return std::string(cache) + "/f2fpay-sandbox";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.cache/f2fpay-sandbox";
}

int UsageError(const std::string& message) {
    std::cerr << "f2fpay-sandbox: " << message << "\nTry 'f2fpay-sandbox --help'.\n";
    return 2;
}

} // namespace

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    TServerOptions options;
    options.dir = DefaultDir();
    bool write_profile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::cout << "f2fpay-sandbox " << f2fpay::kVersion << '\n';
            return 0;
        }
        if ((arg == "--port" || arg == "--dir" || arg == "--app" || arg == "--cert-app" || arg == "--idle-timeout" ||
             arg == "--refund-days") &&
            i + 1 >= argc) {
            return UsageError(arg + " needs a value");
        }
        if (arg == "--port") {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                return UsageError("--port needs a number from 0 to 65535");
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--idle-timeout") {
            const std::string value = argv[++i];
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
                return UsageError("--idle-timeout needs a number of seconds above 0, at most 3600");
            }
            options.idle_timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
        } else if (arg == "--dir") {
            options.dir = argv[++i];
        } else if (arg == "--memory") {
            options.memory = true;
        } else if (arg == "--write-profile") {
            write_profile = true;
        } else if (arg == "--refund-days") {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long days = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || days < 1 || days > 3660) {
                return UsageError("--refund-days needs a number of days from 1 to 3660");
            }
            options.refund_period = std::chrono::days(days);
        } else if (arg == "--strict-timestamp") {
            options.strict_timestamp = true;
        } else if (arg == "--notify-any-host") {
            options.notify_any_host = true;
        } else if (arg == "--app" || arg == "--cert-app") {
            const std::string value = argv[++i];
            const auto equals = value.find('=');
            if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
                return UsageError(arg == "--app" ? "--app needs ID=PUBLIC_KEY_FILE"
                                                 : "--cert-app needs ID=APP_CERT_FILE");
            }
            (arg == "--app" ? options.apps : options.cert_apps)
                .emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            return UsageError("unknown option " + arg);
        }
    }

    // Signals go to one waiting thread; the server's threads inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        f2fpay::sandbox::TSandboxServer server(options);
        f2fpay::sandbox::WriteEnvFile(server.files(), server.gateway_url());
        f2fpay::sandbox::WriteIsvEnvFile(server.files().dir, server.gateway_url());
        if (write_profile) {
            const auto config = f2fpay::sandbox::ConfigFilePath();
            if (config.empty()) {
                throw std::runtime_error("--write-profile: neither XDG_CONFIG_HOME nor HOME is set");
            }
            f2fpay::sandbox::WriteSandboxProfile(config, server.files(), server.gateway_url());
            std::cerr << "profile [sandbox] written to " << config.string() << '\n';
        }
        f2fpay::sandbox::WriteCertEnvFile(server.cert_files(), server.gateway_url(), server.files().ca_cert());
        std::mutex run_mutex;
        std::condition_variable run_ended;
        bool finished = false;
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            // The requests in flight are answered, idle connections end at once; then Run returns
            // and the server, its store among it, is closed. A stop held past the grace ends the
            // process as it stands (what the store holds is durable at every commit).
            server.Stop();
            std::unique_lock lock(run_mutex);
            if (!run_ended.wait_for(lock, kStopGrace, [&] { return finished; })) {
                std::cout.flush();
                _exit(0);
            }
        });
        std::cout << "gateway: " << server.gateway_url() << std::endl;
        const bool served = server.Run();
        {
            std::lock_guard lock(run_mutex);
            finished = true;
        }
        run_ended.notify_all();
        kill(getpid(), SIGTERM); // wakes the waiter when Run ended on its own
        waiter.join();
        if (!served) {
            std::cerr << "f2fpay-sandbox: the server stopped with an error\n";
            return 1;
        }
    } catch (const std::exception& failure) {
        std::cerr << "f2fpay-sandbox: " << failure.what() << "\n";
        return 1;
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay-sandbox: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay-sandbox: an unexpected error\n", stderr);
    return 1;
}
