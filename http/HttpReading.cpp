#include "HttpReading.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "FormCodec.h"
#include "TextHelpers.h"

namespace f2fpay::http {
namespace {

// The longest line announcing a chunk's size (with its extensions).
constexpr std::size_t kMaxChunkLine = 1024;

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Visible characters, spaces and tabs only (no CR, LF, NUL or other controls).
bool IsFieldText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 ? byte != 0x7f : c == '\t';
    });
}

// A header value without the spaces and tabs around it.
std::string_view TrimSpace(std::string_view text) {
    return Trim(text, kHeaderSpaces);
}

struct TFraming {
    int status = 0; // 0, or the status that refuses the framing
    std::size_t length = 0;
    bool chunked = false;
};

// How long the body is. Only one Content-Length of digits is taken, or a Transfer-Encoding of
// exactly "chunked" without one; anything else could be read differently by a proxy in front
// and smuggle a second request.
TFraming BodyFraming(const httplib::Request& req, const THttpLimits& limits) {
    const std::size_t count = req.get_header_value_count("Content-Length");
    if (req.has_header("Transfer-Encoding")) {
        if (!limits.chunked_bodies) {
            return {.status = 501};
        }
        const bool chunked = req.get_header_value_count("Transfer-Encoding") == 1 &&
                             EqualsIgnoringCase(TrimSpace(req.get_header_value("Transfer-Encoding")), "chunked");
        return chunked && count == 0 ? TFraming{.chunked = true} : TFraming{.status = chunked ? 400 : 501};
    }
    if (count == 0) {
        return {};
    }
    const std::string value = req.get_header_value("Content-Length");
    if (count > 1 || value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {.status = 400};
    }
    if (value.size() > 12) {
        return {.status = 413};
    }
    const std::size_t length = std::stoull(value);
    return {.status = length > limits.max_body_bytes ? 413 : 0, .length = length};
}

// Waits until `in` holds at least `size` bytes; 0, or the status (408) or kConnectionEnded.
int Fill(std::string& in, std::size_t size, const TReadMore& read_more, TSteadyClock::time_point deadline) {
    TIoWait io = TIoWait::Ok;
    while (io == TIoWait::Ok && in.size() < size) {
        io = read_more(in, deadline);
    }
    return io == TIoWait::Ok ? 0 : io == TIoWait::TimedOut ? 408 : kConnectionEnded;
}

// The position after the next CR LF in `in`, reading on while the line is at most max_line
// bytes; 0 with `end` set, or a status.
int LineEnd(std::string& in, std::size_t max_line, const TReadMore& read_more, TSteadyClock::time_point deadline,
            std::size_t& end) {
    TIoWait io = TIoWait::Ok;
    while (io == TIoWait::Ok && (end = in.find("\r\n")) == std::string::npos && in.size() <= max_line) {
        io = read_more(in, deadline);
    }
    if (io != TIoWait::Ok) {
        return io == TIoWait::TimedOut ? 408 : kConnectionEnded;
    }
    return end == std::string::npos || end > max_line ? 400 : 0;
}

// A chunked body (RFC 9112 7.1) into body, taken from the start of `in`. The limit is checked
// against each chunk's announced size before its data is read.
int ReadChunked(std::string& in, const TReadMore& read_more, TSteadyClock::time_point deadline,
                const THttpLimits& limits, std::string& body) {
    for (;;) {
        std::size_t end = 0;
        if (const int status = LineEnd(in, kMaxChunkLine, read_more, deadline, end)) {
            return status;
        }
        const std::string_view line = std::string_view(in).substr(0, end);
        const std::string_view digits = line.substr(0, line.find(';'));
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }) ||
            !IsFieldText(line)) {
            return 400;
        }
        if (digits.size() > 8) {
            return 413;
        }
        const std::size_t size = std::stoul(std::string(digits), nullptr, 16);
        if (body.size() + size > limits.max_body_bytes) {
            return 413;
        }
        in.erase(0, end + 2);
        if (size == 0) {
            break;
        }
        if (const int status = Fill(in, size + 2, read_more, deadline)) {
            return status;
        }
        if (in.compare(size, 2, "\r\n") != 0) {
            return 400;
        }
        body.append(in, 0, size);
        in.erase(0, size + 2);
    }
    // Trailer fields, dropped, up to the empty line.
    std::size_t trailers = 0;
    for (;;) {
        std::size_t end = 0;
        if (const int status = LineEnd(in, limits.max_head_bytes, read_more, deadline, end)) {
            return status;
        }
        trailers += end + 2;
        if (trailers > limits.max_head_bytes) {
            return 431;
        }
        const bool last = end == 0;
        in.erase(0, end + 2);
        if (last) {
            return 0;
        }
    }
}

} // namespace

const char* Reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool ListsOption(const std::string& value, std::string_view option) {
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (EqualsIgnoringCase(TrimSpace(rest.substr(0, comma)), option)) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

bool WantsKeepAlive(const httplib::Request& req) {
    const std::string option = req.get_header_value("Connection");
    return req.version == "HTTP/1.1" ? !ListsOption(option, "close") : ListsOption(option, "keep-alive");
}

int ParseHead(std::string_view head, const THttpLimits& limits, httplib::Request& req) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
        line.find(' ', second_space + 1) != std::string_view::npos) {
        return 400;
    }
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const std::string_view version = line.substr(second_space + 1);
    if (!IsToken(method) || target.empty() || target.front() != '/' || !IsFieldText(target) ||
        target.find_first_of(" \t") != std::string_view::npos) {
        return 400;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return version.rfind("HTTP/", 0) == 0 ? 505 : 400;
    }
    req.method = method;
    req.target = target;
    req.version = version;
    const auto mark = target.find('?');
    req.path = target.substr(0, mark);
    if (mark != std::string_view::npos) {
        if (const std::optional<TFormFields> params = ParseForm(target.substr(mark + 1))) {
            for (const auto& [name, value] : *params) {
                req.params.emplace(name, value);
            }
        }
    }

    std::string_view fields = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    std::size_t count = 0;
    while (!fields.empty()) {
        const auto end = fields.find("\r\n");
        const std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view{} : fields.substr(end + 2);
        const auto colon = field.find(':');
        // No white space before the colon, no folded lines (RFC 9112 5.1, 5.2).
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon)) ||
            !IsFieldText(field.substr(colon + 1))) {
            return 400;
        }
        if (++count > limits.max_headers) {
            return 431;
        }
        req.headers.emplace(std::string(field.substr(0, colon)), std::string(TrimSpace(field.substr(colon + 1))));
    }
    return 0;
}

int ReadRequest(std::string& in, const TReadMore& read_more, const TSendInterim& send_interim,
                const THttpLimits& limits, httplib::Request& req) {
    // Empty lines before a request are allowed (RFC 9112 2.2).
    while (in.rfind("\r\n", 0) == 0) {
        in.erase(0, 2);
    }
    if (in.empty() && read_more(in, TSteadyClock::now() + limits.idle_timeout) != TIoWait::Ok) {
        return kConnectionEnded;
    }
    // The request's whole time starts with its first byte.
    const auto deadline = TSteadyClock::now() + limits.request_deadline;
    std::size_t head_end = std::string::npos;
    TIoWait io = TIoWait::Ok;
    while (io == TIoWait::Ok && (head_end = in.find("\r\n\r\n")) == std::string::npos &&
           in.size() <= limits.max_head_bytes) {
        io = read_more(in, deadline);
    }
    if (io != TIoWait::Ok) {
        return io == TIoWait::TimedOut ? 408 : kConnectionEnded;
    }
    if (head_end == std::string::npos || head_end + 4 > limits.max_head_bytes) {
        return 431;
    }
    if (const int status = ParseHead(std::string_view(in).substr(0, head_end), limits, req)) {
        return status;
    }
    const TFraming framing = BodyFraming(req, limits);
    if (framing.status != 0) {
        return framing.status;
    }
    in.erase(0, head_end + 4);
    if (req.has_header("Expect")) {
        if (!EqualsIgnoringCase(req.get_header_value("Expect"), "100-continue")) {
            return 417;
        }
        if (framing.chunked ? in.empty() : in.size() < framing.length) {
            send_interim("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    if (framing.chunked) {
        return ReadChunked(in, read_more, deadline, limits, req.body);
    }
    if (const int status = Fill(in, framing.length, read_more, deadline)) {
        return status;
    }
    req.body = in.substr(0, framing.length);
    in.erase(0, framing.length); // what follows is the next request, if any
    return 0;
}

void RunHandler(const THandler& handler, const httplib::Request& req, httplib::Response& res) {
    try {
        handler(req, res);
        if (res.status == -1) {
            res.status = 200;
        }
    } catch (const std::exception&) {
        res = httplib::Response();
        res.status = 500;
        res.set_content("Internal Server Error\n", "text/plain");
    }
}

std::string RefusalAnswer(int status) {
    const std::string text = std::string(Reason(status)) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

std::string AnswerHead(const httplib::Response& res, std::size_t body_length, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
        if (!EqualsIgnoringCase(name, "Content-Length") && !EqualsIgnoringCase(name, "Connection")) {
            head += name + ": " + value + "\r\n";
        }
    }
    head += "Content-Length: " + std::to_string(body_length) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

} // namespace f2fpay::http
