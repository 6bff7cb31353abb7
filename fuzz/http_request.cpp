// Fuzz target: the HTTP request reading the notification listener and the sandbox share, fed
// what a hostile client sends. The input's first byte sets how the rest arrives (pieces of 1 to
// 256 bytes, as a client trickling or a socket coalescing them); requests are read one after
// another, as on a kept-alive connection, until the reading refuses or the bytes end.
//
// Beyond crashes it checks the limits hold: no body over the body limit is taken, a refusal is
// one of the statuses that end a connection, and nothing is read after the input ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HttpReading.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "http_request fuzz target: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay::http;
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t offset = 0;
    const TReadMore read_more = [&](std::string& in, TSteadyClock::time_point) {
        if (offset >= input.size()) {
            return TIoWait::Closed;
        }
        const std::size_t take = std::min(piece, input.size() - offset);
        in.append(input.substr(offset, take));
        offset += take;
        return TIoWait::Ok;
    };
    THttpLimits limits;
    limits.max_head_bytes = 1024;
    limits.max_headers = 20;
    limits.max_body_bytes = 4096;
    limits.chunked_bodies = (data[0] & 1) == 0;
    std::string in;
    for (int request = 0; request < 64; ++request) {
        httplib::Request req;
        const int status = ReadRequest(
            in, read_more, [](std::string_view) {}, limits, req);
        if (status == kConnectionEnded) {
            break;
        }
        if (status != 0) {
            if (status != 400 && status != 408 && status != 413 && status != 417 && status != 431 && status != 501 &&
                status != 505) {
                Fail("a refusal with an unexpected status");
            }
            break;
        }
        if (req.body.size() > limits.max_body_bytes) {
            Fail("a body over the limit was taken");
        }
        if (req.method.empty() || req.path.empty() || req.path.front() != '/') {
            Fail("a request without a method or an origin-form path");
        }
        (void)WantsKeepAlive(req);
    }
    if (offset > input.size()) {
        Fail("read past the input");
    }
    return 0;
}
