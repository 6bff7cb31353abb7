// A transport that records what the client posts and answers with a canned body.
#pragma once

#include <string>
#include <vector>

#include "Error.h"
#include "Transport.h"

namespace f2fpay::testing {

class FakeTransport : public ITransport {
public:
    struct Call {
        std::string url;
        std::string content_type;
        std::string body;
    };

    std::string answer;                          // the body every post gets back
    std::string failure;                         // when set, every post throws EAliPayError with this message
    TErrorKind failure_kind = TErrorKind::Other; // ... and this kind
    std::vector<Call> calls;

    std::string Post(const std::string& url, const std::string& content_type, const std::string& body) override {
        calls.push_back({url, content_type, body});
        if (!failure.empty()) {
            throw EAliPayError(failure, failure_kind);
        }
        return answer;
    }
};

} // namespace f2fpay::testing
