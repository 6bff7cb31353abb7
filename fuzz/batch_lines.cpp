// Fuzz target: f2fpay batch's input, read line by line as the batch reads it, each line read
// as an operation's request, and each request the catalogue accepts written as its
// biz_content, as a worker does before signing.
//
// Beyond crashes it checks that the reader keeps no line over its limit, numbers the lines in
// order and counts every byte; that a request holds each member of its line as given; and that
// every biz_content written is a JSON object with no member named twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "AnswerReader.h"
#include "BatchInput.h"
#include "Error.h"

namespace {

using namespace f2fpay;
using namespace f2fpay::cli;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "batch_lines fuzz target: %s\n", what);
    std::abort();
}

void CheckRequest(const std::string& text, TLineRequest& request) {
    // The line was accepted: it is an object whose members are "op" and parameters.
    const TJson line = ParseBoundedJson(text, TRepeatedNames::Refuse);
    for (const auto& [key, value] : line.items()) {
        if (key == "op") {
            continue;
        }
        const TParam* param = request.operation->FindParam(key);
        if (!param || ArgumentOf(request.args, *param) != value.get<std::string>()) {
            Fail("a member of the line is not in its request as given");
        }
    }
    TimestampOf(request.args) = "2024-03-05 09:00:00";
    const TArgumentValue value = [&](const TParam& param) -> const std::string& {
        return ArgumentOf(request.args, param);
    };
    try {
        CheckArguments(*request.operation, TimestampOf(request.args), value);
    } catch (const EAliPayError&) {
        return; // refused as an argument, as the worker would report it
    }
    const std::string biz_content = WriteBizContent(*request.operation, value);
    try {
        if (!ParseBoundedJson(biz_content, TRepeatedNames::Refuse).is_object()) {
            Fail("biz_content is not an object");
        }
    } catch (const TJson::exception&) {
        Fail("biz_content is not JSON, or names a member twice");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    TLineReader reader(in);
    std::size_t last_number = 0;
    while (std::optional<TBatchLine> line = reader.Next()) {
        if (line->number <= last_number || line->text.size() > kMaxBatchLine ||
            (line->too_long && !line->text.empty())) {
            Fail("a line numbered out of order or kept over the limit");
        }
        last_number = line->number;
        if (line->too_long) {
            continue;
        }
        try {
            TLineRequest request = ReadLineRequest(line->text);
            CheckRequest(line->text, request);
        } catch (const ELineRefused&) {
        }
    }
    if (reader.bytes_read() != size) {
        Fail("bytes read differ from the input's size");
    }
    return 0;
}
