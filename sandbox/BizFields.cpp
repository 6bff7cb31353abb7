#include "BizFields.h"

#include "AnswerReader.h"

namespace f2fpay::sandbox {

void FailBusiness(std::string sub_code, std::string sub_msg) {
    throw BusinessError{BusinessFailed(std::move(sub_code), std::move(sub_msg))};
}

void FailMissing(const std::string& name) {
    FailBusiness("ACQ.INVALID_PARAMETER", "缺少必选参数：" + name);
}

void FailInvalid(const std::string& name) {
    FailBusiness("ACQ.INVALID_PARAMETER", "参数有误：" + name);
}

std::string Text(const Json& biz, const std::string& name) {
    const auto member = biz.find(name);
    if (member != biz.end() && !member->is_null() && !member->is_string() && !member->is_number()) {
        FailInvalid(name);
    }
    return MemberAsText(biz, name);
}

std::string RequiredText(const Json& biz, const std::string& name) {
    std::string text = Text(biz, name);
    if (text.empty()) {
        FailMissing(name);
    }
    return text;
}

Cents RequiredAmount(const Json& biz, const std::string& name) {
    const std::optional<Cents> cents = ParseAmount(RequiredText(biz, name));
    if (!cents || *cents == 0) {
        FailInvalid(name);
    }
    return *cents;
}

Cents OptionalAmount(const Json& biz, const std::string& name) {
    const std::string text = Text(biz, name);
    if (text.empty()) {
        return -1;
    }
    const std::optional<Cents> cents = ParseAmount(text);
    if (!cents) {
        FailInvalid(name);
    }
    return *cents;
}

AnswerNode& AnswerNode::Set(const std::string& name, Json value) {
    members_[name] = std::move(value);
    return *this;
}

AnswerNode& AnswerNode::SetFilled(const std::string& name, const std::string& value) {
    if (!value.empty()) {
        members_[name] = value;
    }
    return *this;
}

Json AnswerNode::Build(const std::string& code, const std::string& msg) const {
    Json node = Json::object();
    node["code"] = code;
    node["msg"] = msg;
    for (const auto& [name, value] : members_) {
        node[name] = value;
    }
    return node;
}

} // namespace f2fpay::sandbox
