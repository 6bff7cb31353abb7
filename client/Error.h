// The one exception type of the client library.
#pragma once

#include <stdexcept>
#include <string>

namespace f2fpay {

// Every failure of the client is an EAliPayError; what() is the message shown to the user.
class EAliPayError : public std::runtime_error {
public:
    explicit EAliPayError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace f2fpay
