// Reading HTTP/1.1 requests from an untrusted peer, whatever carries the bytes (TLS for the
// sandbox, plain TCP for the notification listener): the head against a size limit, strict
// framing, the body against its limit (announced or chunked) and the whole request against a
// deadline. Requests are cpp-httplib's structures, so that handlers read like httplib handlers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace f2fpay::http {

using TSteadyClock = std::chrono::steady_clock;

struct THttpLimits {
    // From the first byte of a request to its last: a client that trickles its request slower
    // loses its connection (with 408), whatever the pace of the single bytes.
    std::chrono::milliseconds request_deadline{10000};
    // How long a kept-alive connection waits for the first byte of its next request.
    std::chrono::milliseconds idle_timeout{5000};
    // The TLS handshake, and the writing of one answer.
    std::chrono::milliseconds handshake_deadline{10000};
    std::chrono::milliseconds write_deadline{10000};
    std::size_t max_head_bytes = 16 * 1024; // request line and headers
    std::size_t max_headers = 100;
    std::size_t max_body_bytes = 1024 * 1024;
    // Connections served at once; one more is closed as soon as it is accepted.
    std::size_t max_connections = 512;
    // Whether a chunked body is read (up to max_body_bytes, refused with 413 as soon as its
    // chunks announce more); otherwise any Transfer-Encoding is refused with 501.
    bool chunked_bodies = false;
};

// How a wait on the connection ended.
enum class TIoWait { Ok, Closed, TimedOut };

// Appends what arrives next to `in`, waiting until `deadline` at most.
using TReadMore = std::function<TIoWait(std::string& in, TSteadyClock::time_point deadline)>;
// Sends an interim answer ("100 Continue") before the body is read.
using TSendInterim = std::function<void(std::string_view answer)>;

// What ReadRequest returns when the connection ended (closed, or idle for too long) before a
// request began: nothing is to be answered.
inline constexpr int kConnectionEnded = -1;

// Reads one request: `in` holds what was received and not yet taken (pipelined bytes stay in it
// for the next call). Returns 0 with `req` filled (head and whole body), kConnectionEnded, or the
// status that refuses the request (400, 408, 413, 417, 431, 501, 505), after which the connection
// is to be closed.
int ReadRequest(std::string& in, const TReadMore& read_more, const TSendInterim& send_interim,
                const THttpLimits& limits, httplib::Request& req);

// The request line and header fields into req; 0, or the status that refuses them.
int ParseHead(std::string_view head, const THttpLimits& limits, httplib::Request& req);

// The reason phrase of a status ("Not Found").
const char* Reason(int status);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// True when the comma-separated header value lists option ("close", "keep-alive").
bool ListsOption(const std::string& value, std::string_view option);
// Whether the client asked to keep the connection open after this request.
bool WantsKeepAlive(const httplib::Request& req);

using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;
// Runs a handler for a complete request: a status it left unset is 200, and an exception it
// throws becomes a plain 500 (the connection lives on).
void RunHandler(const THandler& handler, const httplib::Request& req, httplib::Response& res);

// A whole answer that ends the connection: the status, its reason as the body.
std::string RefusalAnswer(int status);
// The status line and header fields of an answer of body_length bytes, up to the empty line.
std::string AnswerHead(const httplib::Response& res, std::size_t body_length, bool keep_alive);

} // namespace f2fpay::http
