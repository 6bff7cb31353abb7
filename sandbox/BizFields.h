// Reading the members of a biz_content object and writing trade answers, shared by the
// trade methods.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Amount.h"
#include "Protocol.h"

namespace f2fpay::sandbox {

// A business failure of a trade method; the method answers it as its node.
struct TBusinessError {
    TGatewayError error;
};
[[noreturn]] void FailBusiness(std::string sub_code, std::string sub_msg);
// ACQ.INVALID_PARAMETER naming the field: missing, or holding no valid value.
[[noreturn]] void FailMissing(const std::string& name);
[[noreturn]] void FailInvalid(const std::string& name);

// The biz_content text as an object, parsed without recursion and refused (ACQ.INVALID_PARAMETER)
// as soon as it nests deeper than kMaxJsonDepth or names a member twice in one object, naming
// the top-level member that does, else "biz_content" (also for a text that is not a JSON
// object). A number written with a fraction
// or an exponent is kept as the text it was written as, so that 1e2 is read like "1e2".
TJson ReadBizContent(std::string_view text);

// A member as text: a string as it is, a number as its JSON text, "" when missing or null.
// Any other type is an invalid parameter, and so is a text outside the gateway's documented
// limits for the field: too many characters (out_trade_no, trade_no and out_request_no 64,
// subject 256, body 128, ...; 256 for a field without a documented length), any control
// character, and for out_trade_no anything but letters, digits and "_".
std::string BizText(const TJson& biz, const std::string& name);
std::string RequiredText(const TJson& biz, const std::string& name);
// A positive amount of at most two decimals.
TCents RequiredAmount(const TJson& biz, const std::string& name);
// An amount that may be missing (then -1); zero allowed.
TCents OptionalAmount(const TJson& biz, const std::string& name);

// A success answer node: "code", "msg", then the members in the order of their names, as the
// gateway writes them.
class TAnswerNode {
public:
    TAnswerNode& Set(const std::string& name, TJson value);
    // Sets the member only when value is not empty.
    TAnswerNode& SetFilled(const std::string& name, const std::string& value);
    TJson Build(const std::string& code = "10000", const std::string& msg = "Success") const;

private:
    std::map<std::string, TJson> members_;
};

} // namespace f2fpay::sandbox
