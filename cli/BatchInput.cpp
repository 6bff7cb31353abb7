#include "BatchInput.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "AnswerReader.h"
#include "Commands.h"
#include "Suggest.h"
#include "Wording.h"

namespace f2fpay::cli {

TStoppableInput::TStoppableInput(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {}

TStoppableInput::~TStoppableInput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

TStoppableInput::int_type TStoppableInput::underflow() {
    while (!stop_.stop_requested()) {
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t count = ::read(fd_, buffer_, sizeof buffer_);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count < 0) {
            throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
        }
        if (count == 0) {
            return traits_type::eof();
        }
        setg(buffer_, buffer_, buffer_ + count);
        return traits_type::to_int_type(buffer_[0]);
    }
    stopped_ = true;
    return traits_type::eof();
}

std::optional<TBatchLine> TLineReader::Next() {
    std::streambuf* buffer = in_.rdbuf();
    if (!buffer || !in_.good()) {
        return std::nullopt;
    }
    for (;;) {
        TBatchLine line{.number = ++number_};
        bool blank = true;
        bool ended = false; // by its line end
        std::uint64_t length = 0;
        try {
            for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
                if (c == '\n') {
                    ended = true;
                    break;
                }
                ++length;
                blank = blank && (c == ' ' || c == '\t' || c == '\r');
                if (line.too_long) {
                    continue;
                }
                if (line.text.size() < kMaxBatchLine) {
                    line.text += static_cast<char>(c);
                } else {
                    line.too_long = true;
                    line.text = std::string(); // its memory back at once
                }
            }
        } catch (const std::exception&) {
            in_.setstate(std::ios::badbit);
            return std::nullopt;
        }
        bytes_read_ += length + (ended ? 1 : 0);
        if (!ended) {
            in_.setstate(std::ios::eofbit);
            if (length == 0) {
                return std::nullopt;
            }
        }
        if (!blank) {
            return line;
        }
        if (!ended) {
            return std::nullopt;
        }
    }
}

namespace {

std::string UnknownOperationMessage(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& known : TradeOperations()) {
        names.emplace_back(known.name);
        if (const std::string_view alias = AliasOf(known); !alias.empty()) {
            names.emplace_back(alias);
        }
    }
    const std::string nearest = Nearest(name, names);
    return "unknown operation '" + name + "'" + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
}

} // namespace

TLineRequest ReadLineRequest(std::string_view text) {
    TJson input;
    try {
        input = ParseBoundedJson(text, TRepeatedNames::Refuse);
    } catch (const TJson::exception& e) {
        throw ELineRefused(NotJsonMessage("the line", e.what()));
    }
    if (!input.is_object()) {
        throw ELineRefused("not a JSON object");
    }
    const auto op = input.find("op");
    if (op == input.end() || !op->is_string()) {
        throw ELineRefused("no \"op\": the line names no operation");
    }
    const std::string name = op->get<std::string>();
    const TOperation* operation = FindCliOperation(name);
    if (!operation) {
        throw ELineRefused(UnknownOperationMessage(name));
    }
    TLineRequest request{.operation = operation, .args = operation->NewArgs()};
    for (const auto& [key, value] : input.items()) {
        if (key == "op") {
            continue;
        }
        const TParam* param = operation->FindParam(key);
        if (!param || !param->IsArgument()) {
            throw ELineRefused(std::string(operation->name) + " has no parameter " + key, operation);
        }
        if (!value.is_string()) {
            throw ELineRefused("the value of " + key + " must be a JSON string", operation);
        }
        ArgumentOf(request.args, *param) = value.get<std::string>();
    }
    return request;
}

} // namespace f2fpay::cli
