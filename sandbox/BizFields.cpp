#include "BizFields.h"

#include "AnswerReader.h"

namespace f2fpay::sandbox {

namespace {

// Builds the value as nlohmann's own DOM reader does, counting the levels as they open and
// stopping at a name given twice in one object.
class TBoundedBizReader {
public:
    explicit TBoundedBizReader(TJson& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(TJson::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(TJson::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(TJson::number_float_t, const std::string& text) {
        std::string kept = text;
        return dom_.string(kept);
    }
    bool string(std::string& value) { return dom_.string(value); }
    bool binary(TJson::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) {
        names_.OpenObject();
        return Open() && dom_.start_object(size);
    }
    bool end_object() {
        --depth_;
        names_.CloseObject();
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return Open() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(std::string& name) {
        if (depth_ == 1) {
            member_ = name;
        }
        repeated_ = !names_.Add(name);
        return !repeated_ && dom_.key(name);
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return dom_.parse_error(position, token, error);
    }

    bool too_deep() const { return too_deep_; }
    bool repeated() const { return repeated_; }
    // The top-level member being read when the reading stopped.
    const std::string& member() const { return member_; }

private:
    bool Open() {
        too_deep_ = ++depth_ > kMaxJsonDepth;
        return !too_deep_;
    }

    nlohmann::detail::json_sax_dom_parser<TJson> dom_;
    int depth_ = 0;
    bool too_deep_ = false;
    TDuplicateNames names_;
    bool repeated_ = false;
    std::string member_;
};

// The documented length of a business field, in characters, and whether it takes only
// letters, digits and "_".
struct TFieldRule {
    std::string_view name;
    std::size_t max_chars;
    bool word_characters_only = false;
};
constexpr TFieldRule kFieldRules[] = {
    {"out_trade_no", 64, true},
    {"trade_no", 64},
    {"out_request_no", 64},
    {"subject", 256},
    {"body", 128},
    {"auth_code", 32},
    {"scene", 32},
    {"store_id", 32},
    {"terminal_id", 32},
    {"operator_id", 28},
    {"refund_reason", 256},
    {"trans_currency", 8},
    {"settle_currency", 8},
    {"timeout_express", 6},
    {"qr_code_timeout_express", 6},
};
constexpr std::size_t kUndocumentedMaxChars = 256;

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// text is UTF-8 (the request's charset has been converted).
bool FollowsRule(std::string_view name, const std::string& text) {
    TFieldRule rule{name, kUndocumentedMaxChars};
    for (const TFieldRule& known : kFieldRules) {
        if (known.name == name) {
            rule = known;
        }
    }
    std::size_t chars = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (rule.word_characters_only && !IsWordCharacter(c))) {
            return false;
        }
        chars += (byte & 0xc0) != 0x80 ? 1 : 0; // continuation bytes do not start a character
    }
    return chars <= rule.max_chars;
}

} // namespace

TJson ReadBizContent(std::string_view text) {
    TJson biz;
    TBoundedBizReader reader(biz);
    const bool read = TJson::sax_parse(text, &reader);
    if (reader.too_deep() || reader.repeated()) {
        FailInvalid(reader.member().empty() ? "biz_content" : reader.member());
    }
    if (!read || !biz.is_object()) {
        FailInvalid("biz_content");
    }
    return biz;
}

void FailBusiness(std::string sub_code, std::string sub_msg) {
    throw TBusinessError{BusinessFailed(std::move(sub_code), std::move(sub_msg))};
}

void FailMissing(const std::string& name) {
    FailBusiness("ACQ.INVALID_PARAMETER", "缺少必选参数：" + name);
}

void FailInvalid(const std::string& name) {
    FailBusiness("ACQ.INVALID_PARAMETER", "参数无效：" + name);
}

std::string BizText(const TJson& biz, const std::string& name) {
    const auto member = biz.find(name);
    if (member != biz.end() && !member->is_null() && !member->is_string() && !member->is_number()) {
        FailInvalid(name);
    }
    std::string text = MemberAsText(biz, name);
    if (!FollowsRule(name, text)) {
        FailInvalid(name);
    }
    return text;
}

std::string RequiredText(const TJson& biz, const std::string& name) {
    std::string text = BizText(biz, name);
    if (text.empty()) {
        FailMissing(name);
    }
    return text;
}

TCents RequiredAmount(const TJson& biz, const std::string& name) {
    const std::optional<TCents> cents = ParseAmount(RequiredText(biz, name));
    if (!cents || *cents == 0) {
        FailInvalid(name);
    }
    return *cents;
}

TCents OptionalAmount(const TJson& biz, const std::string& name) {
    const std::string text = BizText(biz, name);
    if (text.empty()) {
        return -1;
    }
    const std::optional<TCents> cents = ParseAmount(text);
    if (!cents) {
        FailInvalid(name);
    }
    return *cents;
}

TAnswerNode& TAnswerNode::Set(const std::string& name, TJson value) {
    members_[name] = std::move(value);
    return *this;
}

TAnswerNode& TAnswerNode::SetFilled(const std::string& name, const std::string& value) {
    if (!value.empty()) {
        members_[name] = value;
    }
    return *this;
}

TJson TAnswerNode::Build(const std::string& code, const std::string& msg) const {
    TJson node = TJson::object();
    node["code"] = code;
    node["msg"] = msg;
    for (const auto& [name, value] : members_) {
        node[name] = value;
    }
    return node;
}

} // namespace f2fpay::sandbox
