// End to end over HTTPS on loopback: a TLS server with its own test CA receives the request,
// and the transport refuses every server it must not trust or cannot use.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "AliPay.h"
#include "Keys.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::TestKeys;
using testing::TlsServer;

constexpr const char* kTimestamp = "2024-01-31 23:59:59";
constexpr const char* kNode = R"({"code":"10000","msg":"Success","trade_no":"2024013122001"})";

// The directory is declared first so that it is destroyed after pki, whose paths the servers and
// clients use. Both are made once, on the first call, and shared by the tests below.
const testing::TestPki& TPki() {
    static const testing::TempDir dir;
    static const testing::TestPki pki = testing::MakeTestPki(dir);
    return pki;
}

// Signs exactly the bytes of kNode that are placed in the answer. The first test compares a
// received answer with the result of another call, which works only because signing the same text
// with the same key gives the same signature each time.
std::string SignedAnswer() {
    const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return std::string(R"({"alipay_trade_query_response":)") + kNode + R"(,"sign":")" +
           Base64Encode(RsaSign(key.get(), TDigest::Sha256, kNode)) + R"("})";
}

void AnswerSigned(const httplib::Request&, httplib::Response& response) {
    response.set_content(SignedAnswer(), "application/json;charset=utf-8");
}

// Trusts the test CA through ca_file and passes no transport, so requests go out through the
// client's own curl transport. The default limit of 20 seconds leaves room for slow machines; the
// time-out cases pass 300 ms instead.
TAliPay MakeClient(const std::string& url, std::chrono::milliseconds total_timeout = std::chrono::seconds(20)) {
    return TAliPay("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0",
                   {.gateway_url = url,
                    .ca_file = TPki().ca_file,
                    .connect_timeout = std::chrono::seconds(10),
                    .total_timeout = total_timeout});
}

TEST(HttpsTest, PostsTheFormAndVerifiesTheAnswer) {
    TlsServer server(TPki().server_cert, TPki().server_key, AnswerSigned);
    // The server certificate has to cover both the IP address and the name, since the host in the
    // URL is checked against it.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TAliPay client = MakeClient(server.Url(host));
        ASSERT_TRUE(client.query(kTimestamp, "单号 1", ""));
        // The answer must be kept exactly as received, signature included.
        EXPECT_EQ(client.PayResult().response, SignedAnswer());

        const testing::ReceivedRequest received = server.last_request();
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.path, "/gateway.do");
        EXPECT_EQ(received.content_type, "application/x-www-form-urlencoded; charset=utf-8");
        // No transfer encoding and a length equal to the body: the form is sent whole, not in
        // chunks.
        EXPECT_EQ(received.transfer_encoding, "");
        EXPECT_EQ(received.content_length, std::to_string(received.body.size()));
        // The fields stand in the order of their names, with sign among them between method and
        // sign_type. In the order number "单号 1" each Chinese character becomes three escaped UTF-8
        // bytes and the space becomes "+", giving %E5%8D%95%E5%8F%B7+1. The signature depends on
        // the test key, so it is taken from PayResult() and encoded here.
        EXPECT_EQ(received.body, "app_id=2021000000000001&biz_content=%7B%22out_trade_no%22%3A%22%E5%8D%95%E5%8F%B7+1"
                                 "%22%7D&charset=utf-8&method=alipay.trade.query&sign=" +
                                     testing::FormEncodedBase64(client.PayResult().sign) +
                                     "&sign_type=RSA2&timestamp=2024-01-31+23%3A59%3A59&version=1.0");
    }
    // One request for each of the two hosts; a retry would raise the count.
    EXPECT_EQ(server.request_count(), 2);
}

// Runs one query that must fail; returns its message and checks PayResult kept no answer.
std::string FailedQuery(TAliPay& client) {
    try {
        client.query(kTimestamp, "A1", "");
    } catch (const EAliPayError& e) {
        // The request text stays available after a failure, while the response is empty because no
        // answer was accepted.
        EXPECT_FALSE(client.PayResult().request.empty());
        EXPECT_EQ(client.PayResult().response, "");
        return e.what();
    }
    // Reached only when query returned, whether true or false; the empty text then also fails the
    // caller's check of the message.
    ADD_FAILURE() << "the query went through";
    return {};
}

TEST(HttpsTest, RefusesServersItMustNotTrust) {
    struct Case {
        const char* name;
        std::string cert, key;
        TlsServer::Options options;
        CURLcode refusal;
    };
    const std::vector<Case> cases = {
        {"certificate for another host",
         TPki().wrong_name_cert,
         TPki().wrong_name_key,
         {},
         CURLE_PEER_FAILED_VERIFICATION},
        {"certificate from an untrusted CA",
         TPki().untrusted_cert,
         TPki().untrusted_key,
         {},
         CURLE_PEER_FAILED_VERIFICATION},
        {"server that speaks only TLS 1.3",
         TPki().server_cert,
         TPki().server_key,
         {.tls13_only = true},
         CURLE_SSL_CONNECT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.cert, c.key, AnswerSigned, c.options);
        TAliPay client = MakeClient(server.Url());
        const std::string message = FailedQuery(client);
        // Our words first, libcurl's text after.
        EXPECT_TRUE(message.starts_with(c.refusal == CURLE_SSL_CONNECT_ERROR
                                            ? "the TLS handshake with the gateway failed (libcurl: "
                                            : "the gateway's TLS certificate did not verify (libcurl: "))
            << message;
        EXPECT_NE(message.find(curl_easy_strerror(c.refusal)), std::string::npos) << message;
        EXPECT_EQ(server.request_count(), 0) << message;
    }
    // The good certificate without the test CA: the system's roots do not know it.
    TlsServer server(TPki().server_cert, TPki().server_key, AnswerSigned);
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", {.gateway_url = server.Url()});
    const std::string message = FailedQuery(client);
    EXPECT_TRUE(message.starts_with(std::string("the gateway's TLS certificate did not verify (libcurl: ") +
                                    curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)))
        << message;
    EXPECT_EQ(server.request_count(), 0);
}

// Only a 2xx status carries an answer; a redirect is a failure, never followed, whatever its body.
TEST(HttpsTest, EveryStatusButTwoHundredsFailsAndNamesIt) {
    struct Case {
        int status;
        std::string location; // empty: none
        std::string body;
        std::string outcome; // the message, or "true"
    };
    const std::vector<Case> cases = {
        {200, "", SignedAnswer(), "true"},
        {203, "", SignedAnswer(), "true"},
        {500, "", "<html>oops</html>", "HTTP 500 Internal Server Error"},
        {404, "", SignedAnswer(), "HTTP 404 Not Found"},
        {301, "http://127.0.0.1:1/gateway.do", "", "HTTP 301 Moved Permanently"},
        {302, "https://localhost:1/gateway.do", SignedAnswer(), "HTTP 302 Found"},
        {307, "/elsewhere", SignedAnswer(), "HTTP 307 Temporary Redirect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TlsServer server(TPki().server_cert, TPki().server_key,
                         [&](const httplib::Request&, httplib::Response& response) {
                             response.status = c.status;
                             if (!c.location.empty()) {
                                 response.set_header("Location", c.location);
                             }
                             // The type is text/html even for the 200 and 203 cases, so these also
                             // show that an answer is accepted whatever content type it has.
                             response.set_content(c.body, "text/html;charset=utf-8");
                         });
        TAliPay client = MakeClient(server.Url());
        try {
            // Only the two cases with the outcome "true" may get past this call; for the others
            // the next check fails because their outcome is a message.
            EXPECT_TRUE(client.query(kTimestamp, "A1", ""));
            EXPECT_EQ(c.outcome, "true");
        } catch (const EAliPayError& e) {
            EXPECT_EQ(e.what(), c.outcome);
            EXPECT_EQ(e.kind(), TErrorKind::HttpStatus);
            EXPECT_EQ(e.http_status(), c.status);
            EXPECT_EQ(client.PayResult().response, "");
        }
        // "/elsewhere" leads back to this same server, so following the 307 would make the count
        // 2.
        EXPECT_EQ(server.request_count(), 1);
    }
}

// No scheme but https is ever tried: the client refuses to be made with one, and the transport
// refuses it before connecting (an unused port would otherwise fail to connect).
TEST(HttpsTest, OtherSchemesAreRefusedBeforeAnythingIsSent) {
    const std::string port = std::to_string(testing::UnusedPort());
    for (const std::string& url : {"http://127.0.0.1:" + port + "/gateway.do", std::string("file:///etc/hostname"),
                                   "ftp://127.0.0.1:" + port + "/", std::string("127.0.0.1:") + port}) {
        SCOPED_TRACE(url);
        try {
            MakeClient(url);
            ADD_FAILURE() << "the client was made";
        } catch (const EAliPayError& e) {
            EXPECT_EQ(e.what(), "gateway(网关地址)只能是https://地址: " + url);
            EXPECT_EQ(e.kind(), TErrorKind::Argument);
        }
        TCurlTransport transport({.ca_file = TPki().ca_file});
        try {
            transport.Post(url, "text/plain", "x");
            ADD_FAILURE() << "posted";
        } catch (const EAliPayError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(std::string("the request could not be sent (libcurl: ") +
                                                          curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)))
                << e.what();
            EXPECT_FALSE(e.may_have_reached_gateway());
        }
    }
    EXPECT_TRUE(IsHttpsUrl("HTTPS://openapi.alipay.com/gateway.do"));
}

// An answer body is read up to 4 MiB; a larger one is refused while it comes in, whether its
// length is announced or not, and an endless one is not read on.
TEST(HttpsTest, AnswersLargerThan4MiBAreRefused) {
    struct Case {
        const char* name;
        // 0 stands for the endless answer.
        std::size_t size;
        bool chunked;
    };
    const std::vector<Case> cases = {
        {"4 MiB exactly (blank)", kMaxAnswerBytes, false},
        {"4 MiB and a byte, announced", kMaxAnswerBytes + 1, false},
        {"4 MiB and a byte, chunked", kMaxAnswerBytes + 1, true},
        {"endless, chunked", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the server's thread adds to it while the test reads it. Declared before
        // the server, so it is destroyed after the server that still uses it. Only chunked answers
        // are counted; for the announced ones it stays 0.
        std::atomic<std::size_t> sent{0};
        TlsServer server(
            TPki().server_cert, TPki().server_key, [&](const httplib::Request&, httplib::Response& response) {
                if (!c.chunked) {
                    response.set_content(std::string(c.size, ' '), "text/plain");
                    return;
                }
                // This inner function is called after the handler has returned. It uses only c and
                // sent, which live outside the handler.
                response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
                    // Endless means up to 256 MiB here, so that the test ends whatever the client does.
                    const std::size_t limit = c.size ? c.size : std::size_t{256} << 20;
                    // For 4 MiB and a byte this gives 64 pieces of 64 KiB, then one of a single
                    // byte, then 0, which ends the answer.
                    const std::size_t piece = std::min<std::size_t>(64 * 1024, limit - sent);
                    // A failed write means that the client has closed the connection; stopping
                    // here is what keeps sent low in the endless case.
                    if (piece == 0 || !sink.write(std::string(piece, ' ').data(), piece)) {
                        sink.done();
                        return false;
                    }
                    sent += piece;
                    return true;
                });
            });
        TAliPay client = MakeClient(server.Url());
        try {
            EXPECT_FALSE(client.query(kTimestamp, "A1", "")); // a blank answer
            // Only the answer of exactly the limit may return normally. It consists of spaces, so
            // it is read in full and then gives false rather than an exception.
            EXPECT_EQ(c.size, kMaxAnswerBytes);
        } catch (const EAliPayError& e) {
            EXPECT_STREQ(e.what(), "the gateway's answer is larger than 4 MiB: refused");
            EXPECT_EQ(e.kind(), TErrorKind::NotJson);
            EXPECT_EQ(client.PayResult().response, "");
        }
        // Sixteen times the limit, to allow for data already written into socket buffers when the
        // client gives up, yet far below the 256 MiB an unhindered endless answer would reach.
        EXPECT_LT(sent.load(), std::size_t{64} << 20);
    }
}

// Our words first, libcurl's message after them.
TEST(HttpsTest, NoConnectionAndNoAnswerFailWithCurlsMessage) {
    {
        TAliPay client = MakeClient("https://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/gateway.do");
        const std::string message = FailedQuery(client);
        EXPECT_TRUE(message.starts_with(std::string("no connection to the gateway could be made (libcurl: ") +
                                        curl_easy_strerror(CURLE_COULDNT_CONNECT)))
            << message;
    }
    {
        TlsServer server(TPki().server_cert, TPki().server_key, AnswerSigned, {.stall = true});
        TAliPay client = MakeClient(server.Url(), std::chrono::milliseconds(300));
        const std::string message = FailedQuery(client);
        EXPECT_TRUE(message.starts_with(std::string("the gateway's answer did not come in time (libcurl: ") +
                                        curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)))
            << message;
        EXPECT_EQ(server.request_count(), 1);
    }
}

// Whether each transport failure certainly left the gateway untouched.
TEST(HttpsTest, TransportFailuresSayHowFarTheRequestGot) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TlsServer>()> server; // nullptr: nothing listens
        std::chrono::milliseconds total_timeout;
        TErrorKind kind;
        bool may_have_reached;
        long status;
        TTransportCause cause;
    };
    const auto serve = [](std::string cert, std::string key, TlsServer::Handler handler, TlsServer::Options options) {
        return [=] { return std::make_unique<TlsServer>(cert, key, handler, options); };
    };
    const std::vector<Case> cases = {
        {"nothing listens", nullptr, std::chrono::seconds(20), TErrorKind::NotSent, false, 0, TTransportCause::Connect},
        {"the certificate is not trusted", serve(TPki().untrusted_cert, TPki().untrusted_key, AnswerSigned, {}),
         std::chrono::seconds(20), TErrorKind::NotSent, false, 0, TTransportCause::TlsVerify},
        {"no TLS version in common", serve(TPki().server_cert, TPki().server_key, AnswerSigned, {.tls13_only = true}),
         std::chrono::seconds(20), TErrorKind::NotSent, false, 0, TTransportCause::Tls},
        {"no answer within the time-out", serve(TPki().server_cert, TPki().server_key, AnswerSigned, {.stall = true}),
         std::chrono::milliseconds(300), TErrorKind::NoAnswer, true, 0, TTransportCause::Timeout},
        {"an HTTP error status",
         serve(TPki().server_cert, TPki().server_key,
               [](const httplib::Request&, httplib::Response& response) {
                   response.status = 502;
                   response.set_content("<html>bad gateway</html>", "text/html");
               },
               {}),
         std::chrono::seconds(20), TErrorKind::HttpStatus, true, 502, TTransportCause::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TlsServer> server = c.server ? c.server() : nullptr;
        TAliPay client = MakeClient(
            server ? server->Url() : "https://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/gateway.do",
            c.total_timeout);
        try {
            client.query(kTimestamp, "A1", "");
            ADD_FAILURE() << "the query went through";
        } catch (const EAliPayError& e) {
            EXPECT_EQ(ErrorKindName(e.kind()), std::string(ErrorKindName(c.kind))) << e.what();
            EXPECT_EQ(e.may_have_reached_gateway(), c.may_have_reached) << e.what();
            EXPECT_EQ(e.http_status(), c.status);
            EXPECT_STREQ(TransportCauseName(e.transport_cause()), TransportCauseName(c.cause)) << e.what();
        }
        if (server && !c.may_have_reached) {
            EXPECT_EQ(server->request_count(), 0);
        }
    }
}

} // namespace
} // namespace f2fpay
