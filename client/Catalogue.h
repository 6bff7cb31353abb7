// The trade operations (and the bill's address) described once: each one's method, answer node and parameters in
// biz_content order, with the argument member each fills, its rule and its descriptions. The
// client's checks and biz_content, the command line and the window all read this catalogue,
// so a new parameter is one line here (and, for the window, one layout row).
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace f2fpay {

// Arguments of each operation, named as its parameters. Every member has a default initializer,
// so designated initializers may leave any of them out without a warning.
struct TPayArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string auth_code{};
    std::string subject{};
    std::string total_amount{};
    std::string product_code{};
    std::string buyer_id{};
    std::string seller_id{};
    std::string trans_currency{};
    std::string settle_currency{};
    std::string discountable_amount{};
    std::string body{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string timeout_express{};
    std::string notify_url{}; // common parameter: where the gateway sends its notifications
};

struct TPrecreateArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string total_amount{};
    std::string subject{};
    std::string seller_id{};
    std::string discountable_amount{};
    std::string body{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string timeout_express{};
    std::string merchant_order_no{};
    std::string qr_code_timeout_express{};
    std::string notify_url{}; // common parameter: where the gateway sends its notifications
};

struct TQueryArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
};

struct TRefundArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string refund_amount{};
    std::string out_request_no{};
    std::string refund_currency{};
    std::string refund_reason{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string royalty_type{};
    std::string trans_out{};
    std::string trans_out_type{};
    std::string trans_in{};
    std::string trans_in_type{};
    std::string amount{};
    std::string amount_percentage{};
    std::string desc{};
};

struct TRefundQueryArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string out_request_no{};
    std::string org_pid{};
};

struct TCancelArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
};

struct TCloseArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string operator_id{};
};

// Arguments of alipay.open.auth.token.app: a service provider's application exchanges a merchant's
// authorisation (app_auth_code) for an app_auth_token, or refreshes one with app_refresh_token.
struct TAuthTokenArgs {
    std::string timestamp{};
    std::string grant_type{};    // "authorization_code" or "refresh_token"
    std::string code{};          // grant_type authorization_code: the app_auth_code
    std::string refresh_token{}; // grant_type refresh_token: the app_refresh_token
};

// The address of a day's or a month's bill (对账单), valid for a short while.
struct TBillArgs {
    std::string timestamp{};
    std::string bill_type{}; // "trade" or "signcustomer"
    std::string bill_date{}; // "yyyy-MM-dd" or "yyyy-MM"
};

// The operations in catalogue order; a TOperationId is the index of its arguments in TTradeArgs.
enum class TOperationId { Pay, Precreate, Query, Refund, RefundQuery, Cancel, Close, Bill };
using TTradeArgs = std::variant<TPayArgs, TPrecreateArgs, TQueryArgs, TRefundArgs, TRefundQueryArgs, TCancelArgs,
                                TCloseArgs, TBillArgs>;

enum class TParamRule {
    Optional,
    Required,     // "<key>(<caption>)为空" when empty
    OrTradeNo,    // out_trade_no: this or trade_no must be given
    OrOutTradeNo, // trade_no: this or out_trade_no must be given (checked at out_trade_no)
    GoodsGroup,   // goods_id, goods_name, quantity and price: all four or none
    Fixed,        // no argument: the same value in every request (pay's scene)
};

struct TParam {
    std::string_view name{}; // the argument member's name, and the command line's --name
    std::string_view key{};  // its key in biz_content (inside its nested object)
    std::string_view nest{}; // "": at the top; else the one-object array it sits in
    // A common request parameter (beside app_id, method... in the sign content and the form)
    // rather than a member of biz_content, e.g. a notify_url. Checked by its rule like the others.
    bool common = false;
    TParamRule rule = TParamRule::Optional;
    std::string_view caption{};     // Chinese, as the messages and the window say it: "订单标题"
    std::string_view meaning{};     // English, for help texts
    std::string_view fixed_value{}; // Fixed: the value sent
    TOperationId operation = TOperationId::Pay;
    std::string* (*field)(void* args) = nullptr; // the member in the operation's arguments; nullptr when Fixed
    // The form a given value must have, checked after its rule: nullptr for any. Returns what is
    // wanted ("yyyy-MM-dd or yyyy-MM") when value is not of it, nullptr when it is.
    const char* (*form)(std::string_view value) = nullptr;
    std::string_view example{}; // a value of the form, for help texts and tests

    bool IsArgument() const { return rule != TParamRule::Fixed; }
    // "subject(订单标题)": the key and its caption, as messages and window labels begin.
    std::string Label() const;
};

struct TOperation {
    TOperationId id = TOperationId::Pay;
    std::string_view name{};       // the command line's name: "pay", "fastpay_refund_query"
    std::string_view method{};     // "alipay.trade.pay"
    std::string node{};            // the answer node: "alipay_trade_pay_response"
    std::string_view summary{};    // English, for help texts
    bool escape_slashes = false;   // the re-encoded answer node is verified with "/" written "\/"
    bool new_order_number = false; // out_trade_no, when not given, is a new order number
    std::vector<TParam> params{};  // in biz_content order

    // nullptr when the operation has no parameter of that name (Fixed ones included).
    const TParam* FindParam(std::string_view param) const;
    // Empty arguments of this operation.
    TTradeArgs NewArgs() const;
};

// pay, precreate, query, refund, fastpay_refund_query, cancel, close, bill: in TOperationId order.
const std::vector<TOperation>& TradeOperations();
const TOperation& OperationOf(TOperationId id);
const TOperation& OperationOf(const TTradeArgs& args);
// alipay.open.auth.token.app, beside the trade operations (not one of them: no TOperationId of
// its own, and no window tab or journal state); its parameters fill TAuthTokenArgs.
const TOperation& AuthTokenOperation();
// The common parameters that a client sets once for all its requests rather than per call:
// app_auth_token, which names the merchant a service provider's application acts for. Each one
// is sent, and signed like app_id, only when it is set; none fills an operation's arguments.
const std::vector<TParam>& ClientCommonParams();
const TParam& AppAuthTokenParam();
// By the command line's name ("fastpay_refund_query"); nullptr when there is none.
const TOperation* FindOperation(std::string_view name);
// By the gateway method ("alipay.trade.query"); nullptr when there is none.
const TOperation* FindMethod(std::string_view method);
namespace detail {
template <class Args, class Variant> struct TIndexIn;
template <class Args, class... All> struct TIndexIn<Args, std::variant<All...>> {
    static constexpr std::size_t Find() {
        std::size_t index = 0;
        static_cast<void>(((std::is_same_v<Args, All> ? false : (++index, true)) && ...));
        return index;
    }
};
} // namespace detail
// The operation whose arguments are Args.
template <class Args> const TOperation& OperationFor() {
    constexpr std::size_t index = detail::TIndexIn<Args, TTradeArgs>::Find();
    static_assert(index < std::variant_size_v<TTradeArgs>, "not the arguments of an operation");
    return OperationOf(static_cast<TOperationId>(index));
}

// The answer node's name of a method: "." replaced by "_" and "_response" appended.
std::string AnswerNodeName(std::string_view method);

// The member of args that param fills. Throws std::logic_error when param is Fixed or belongs
// to another operation.
std::string& ArgumentOf(TTradeArgs& args, const TParam& param);
const std::string& ArgumentOf(const TTradeArgs& args, const TParam& param);
std::string& TimestampOf(TTradeArgs& args);
const std::string& TimestampOf(const TTradeArgs& args);

namespace detail {
void CheckOwner(const TParam& param, TOperationId operation);
}

template <class Args> std::string& ArgumentOf(Args& args, const TParam& param) {
    detail::CheckOwner(param, OperationFor<Args>().id);
    return *param.field(&args);
}
template <class Args> const std::string& ArgumentOf(const Args& args, const TParam& param) {
    detail::CheckOwner(param, OperationFor<Args>().id);
    return *param.field(const_cast<Args*>(&args));
}

// The value of each argument parameter, by parameter.
using TArgumentValue = std::function<const std::string&(const TParam&)>;

// Checks the timestamp, then the parameters in order; throws EAliPayError (kind Argument) with
// the first failure's message.
void CheckArguments(const TOperation& operation, const std::string& timestamp, const TArgumentValue& value);
// The biz_content JSON text: given values in order, nested objects as one-object arrays.
// Common parameters are not in it.
std::string WriteBizContent(const TOperation& operation, const TArgumentValue& value);
// The common parameters that are given, by key, in order.
std::vector<std::pair<std::string, std::string>> WriteCommonParams(const TOperation& operation,
                                                                   const TArgumentValue& value);

} // namespace f2fpay
