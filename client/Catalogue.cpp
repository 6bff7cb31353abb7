// The catalogue's tables, and the argument checks and biz_content writing driven by them.
#include "Catalogue.h"

#include <algorithm>

#include "Error.h"
#include "RequestBuilder.h"

namespace f2fpay {
namespace {

template <class Args, std::string Args::*Member> std::string* FieldOf(void* args) {
    return &(static_cast<Args*>(args)->*Member);
}

// One parameter filling the member of the same name; the key is the member's name unless given.
#define F2FPAY_PARAM(Args, MEMBER, RULE, CAPTION, MEANING)                                                             \
    TParam {                                                                                                           \
        .name = #MEMBER, .key = #MEMBER, .rule = TParamRule::RULE, .caption = CAPTION, .meaning = MEANING,             \
        .field = &FieldOf<Args, &Args::MEMBER>                                                                         \
    }

using TParams = std::vector<TParam>;

TParams Join(std::initializer_list<TParams> parts) {
    TParams all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The parameters as the members of the one object of the array named nest.
TParams Nested(std::string_view nest, TParams params) {
    for (TParam& param : params) {
        param.nest = nest;
    }
    return params;
}

// A parameter whose biz_content key is not its member's name.
TParam WithKey(TParam param, std::string_view key) {
    param.key = key;
    return param;
}

// The trade named by its merchant order number, its gateway trade number or both.
template <class Args> TParams TradeParams() {
    return {
        F2FPAY_PARAM(Args, out_trade_no, OrTradeNo, "商户订单号", "merchant order number of the trade"),
        F2FPAY_PARAM(Args, trade_no, OrOutTradeNo, "支付宝交易号", "gateway trade number of the trade"),
    };
}

// The goods line of pay, precreate and refund: one object of the goods_detail array.
template <class Args> TParams GoodsParams() {
    return Nested("goods_detail",
                  {
                      F2FPAY_PARAM(Args, goods_id, GoodsGroup, "商品编号", "goods number"),
                      F2FPAY_PARAM(Args, goods_name, GoodsGroup, "商品名称", "goods name"),
                      F2FPAY_PARAM(Args, quantity, GoodsGroup, "商品数量", "goods quantity"),
                      F2FPAY_PARAM(Args, price, GoodsGroup, "商品单价", "goods unit price"),
                      F2FPAY_PARAM(Args, goods_category, Optional, "商品类目", "goods category"),
                      F2FPAY_PARAM(Args, categories_tree, Optional, "商品类目树", "goods category tree"),
                      WithKey(F2FPAY_PARAM(Args, goods_body, Optional, "商品描述信息", "goods description"), "body"),
                      F2FPAY_PARAM(Args, show_url, Optional, "展示地址", "display address of the goods"),
                  });
}

template <class Args> TParams TerminalParams() {
    return {
        F2FPAY_PARAM(Args, operator_id, Optional, "操作员编号", "operator number"),
        F2FPAY_PARAM(Args, store_id, Optional, "门店编号", "store number"),
        F2FPAY_PARAM(Args, terminal_id, Optional, "终端编号", "terminal number"),
    };
}

// The address of the merchant's server that the gateway notifies when the trade changes: a common
// parameter of the request, signed like app_id and method, not a member of biz_content.
template <class Args> TParam NotifyUrlParam() {
    TParam param = F2FPAY_PARAM(Args, notify_url, Optional, "异步通知地址",
                                "where the gateway POSTs its notifications of the trade (http or https URL)");
    param.common = true;
    return param;
}

constexpr const char* kNewOrderNumber = "merchant order number (default: a new one, yyyymmddHHnnsszzz)";

TParams PayParams() {
    using A = TPayArgs;
    return Join({
        {
            F2FPAY_PARAM(A, out_trade_no, Required, "商户订单号", kNewOrderNumber),
            TParam{.name = "scene",
                   .key = "scene",
                   .rule = TParamRule::Fixed,
                   .caption = "支付场景",
                   .meaning = "payment scene",
                   .fixed_value = "bar_code"},
            F2FPAY_PARAM(A, auth_code, Required, "授权码", "the buyer's payment code"),
            F2FPAY_PARAM(A, product_code, Optional, "销售产品码", "sales product code"),
            F2FPAY_PARAM(A, subject, Required, "订单标题", "order title"),
            F2FPAY_PARAM(A, buyer_id, Optional, "买家支付宝id", "the buyer's account id at the gateway"),
            F2FPAY_PARAM(A, seller_id, Optional, "商户支付宝id", "the merchant's account id at the gateway"),
            F2FPAY_PARAM(A, total_amount, Required, "订单总金额", "order total amount"),
            F2FPAY_PARAM(A, trans_currency, Optional, "标价币种", "currency in which the order is priced"),
            F2FPAY_PARAM(A, settle_currency, Optional, "结算币种", "settlement currency"),
            F2FPAY_PARAM(A, discountable_amount, Optional, "优惠金额", "amount open to discounts"),
            F2FPAY_PARAM(A, body, Optional, "订单描述", "order description"),
        },
        GoodsParams<A>(),
        TerminalParams<A>(),
        {F2FPAY_PARAM(A, timeout_express, Optional, "最晚付款时间", "latest time by which the buyer must pay")},
        {NotifyUrlParam<A>()},
    });
}

TParams PrecreateParams() {
    using A = TPrecreateArgs;
    return Join({
        {
            F2FPAY_PARAM(A, out_trade_no, Required, "商户订单号", kNewOrderNumber),
            F2FPAY_PARAM(A, seller_id, Optional, "商户支付宝id", "the merchant's account id at the gateway"),
            F2FPAY_PARAM(A, total_amount, Required, "订单总金额", "order total amount"),
            F2FPAY_PARAM(A, discountable_amount, Optional, "优惠金额", "amount open to discounts"),
            F2FPAY_PARAM(A, subject, Required, "订单标题", "order title"),
            F2FPAY_PARAM(A, body, Optional, "订单描述", "order description"),
        },
        GoodsParams<A>(),
        TerminalParams<A>(),
        {
            F2FPAY_PARAM(A, timeout_express, Optional, "最晚付款时间", "latest time by which the buyer must pay"),
            F2FPAY_PARAM(A, merchant_order_no, Optional, "商户原始订单号", "the merchant's source order number"),
            F2FPAY_PARAM(A, qr_code_timeout_express, Optional, "最晚付款时间",
                         "latest time by which the QR code must be paid"),
        },
        {NotifyUrlParam<A>()},
    });
}

TParams RefundParams() {
    using A = TRefundArgs;
    TParams royalty =
        Nested("refund_royalty_parameters",
               {
                   F2FPAY_PARAM(A, royalty_type, Optional, "分账类型", "royalty type"),
                   F2FPAY_PARAM(A, trans_out, Optional, "支出方账户", "paying account of the royalty"),
                   F2FPAY_PARAM(A, trans_out_type, Optional, "支出方账户类型", "type of the paying account"),
                   F2FPAY_PARAM(A, trans_in, Optional, "收入方账户", "receiving account of the royalty"),
                   F2FPAY_PARAM(A, trans_in_type, Optional, "收入方账户类型", "type of the receiving account"),
                   F2FPAY_PARAM(A, amount, Optional, "分账金额", "royalty amount"),
                   F2FPAY_PARAM(A, amount_percentage, Optional, "分账百分比", "royalty percentage"),
                   F2FPAY_PARAM(A, desc, Optional, "分账描述", "royalty description"),
               });
    return Join({
        TradeParams<A>(),
        {
            F2FPAY_PARAM(A, refund_amount, Required, "退款金额", "amount to refund"),
            F2FPAY_PARAM(A, refund_currency, Optional, "退款币种", "refund currency"),
            F2FPAY_PARAM(A, refund_reason, Optional, "退款原因", "reason for the refund"),
            F2FPAY_PARAM(A, out_request_no, Optional, "退款标识号",
                         "refund request number, this refund's identifier within the trade"),
        },
        TerminalParams<A>(),
        GoodsParams<A>(),
        royalty,
    });
}

TParams RefundQueryParams() {
    using A = TRefundQueryArgs;
    return Join({
        TradeParams<A>(),
        {
            F2FPAY_PARAM(A, out_request_no, Required, "退款标识号", "refund request number of the refund asked about"),
            F2FPAY_PARAM(A, org_pid, Optional, "收单机构pid号", "partner id of the acquiring institution"),
        },
    });
}

TParams CloseParams() {
    using A = TCloseArgs;
    return Join({TradeParams<A>(), {F2FPAY_PARAM(A, operator_id, Optional, "操作员编号", "operator number")}});
}

TParams AuthTokenParams() {
    using A = TAuthTokenArgs;
    return {
        F2FPAY_PARAM(A, grant_type, Required, "授权方式", "authorization_code (exchange a code) or refresh_token"),
        F2FPAY_PARAM(A, code, Optional, "授权码", "the app_auth_code the merchant's authorisation brought"),
        F2FPAY_PARAM(A, refresh_token, Optional, "刷新令牌", "the app_refresh_token of an earlier exchange"),
    };
}

// bill_type: the merchant's trades, or the account's fund movements.
const char* BillTypeForm(std::string_view value) {
    return value == "trade" || value == "signcustomer" ? nullptr : "trade或signcustomer";
}

// bill_date: a day "yyyy-MM-dd" or a month "yyyy-MM".
const char* BillDateForm(std::string_view value) {
    const auto digits = [&](std::size_t at, std::size_t n) {
        return value.substr(at, n).find_first_not_of("0123456789") == std::string_view::npos;
    };
    const bool month = value.size() >= 7 && digits(0, 4) && value[4] == '-' && digits(5, 2) && value[5] <= '1' &&
                       !(value[5] == '0' && value[6] == '0') && !(value[5] == '1' && value[6] > '2');
    const bool ok = month && (value.size() == 7 || (value.size() == 10 && value[7] == '-' && digits(8, 2) &&
                                                    value[8] <= '3' && value.substr(8, 2) != "00"));
    return ok ? nullptr : "yyyy-MM-dd或yyyy-MM";
}

TParams BillParams() {
    using A = TBillArgs;
    TParams params = {
        F2FPAY_PARAM(A, bill_type, Required, "账单类型",
                     "trade (the merchant's trades) or signcustomer (the account's fund movements)"),
        F2FPAY_PARAM(A, bill_date, Required, "账单时间", "the bill's day yyyy-MM-dd or month yyyy-MM"),
    };
    params[0].form = &BillTypeForm;
    params[0].example = "trade";
    params[1].form = &BillDateForm;
    params[1].example = "2016-04-05";
    return params;
}

#undef F2FPAY_PARAM

TOperation MakeOperation(TOperationId id, std::string_view name, std::string_view method, std::string_view summary,
                         TParams params) {
    TOperation operation{.id = id,
                         .name = name,
                         .method = method,
                         .node = AnswerNodeName(method),
                         .summary = summary,
                         .params = std::move(params)};
    for (TParam& param : operation.params) {
        param.operation = id;
    }
    return operation;
}

std::vector<TOperation> BuildOperations() {
    using Id = TOperationId;
    std::vector<TOperation> operations;
    operations.push_back(MakeOperation(Id::Pay, "pay", "alipay.trade.pay",
                                       "take a payment from the buyer's payment barcode", PayParams()));
    operations.back().new_order_number = true;
    operations.push_back(MakeOperation(Id::Precreate, "precreate", "alipay.trade.precreate",
                                       "create an order and get the QR code the buyer scans to pay",
                                       PrecreateParams()));
    operations.back().new_order_number = true;
    operations.back().escape_slashes = true;
    operations.push_back(MakeOperation(Id::Query, "query", "alipay.trade.query", "read the state of a trade",
                                       TradeParams<TQueryArgs>()));
    operations.push_back(
        MakeOperation(Id::Refund, "refund", "alipay.trade.refund", "refund an amount of a paid trade", RefundParams()));
    operations.push_back(MakeOperation(Id::RefundQuery, "fastpay_refund_query", "alipay.trade.fastpay.refund.query",
                                       "read the state of one refund request", RefundQueryParams()));
    operations.push_back(
        MakeOperation(Id::Cancel, "cancel", "alipay.trade.cancel", "cancel a trade", TradeParams<TCancelArgs>()));
    operations.push_back(MakeOperation(Id::Close, "close", "alipay.trade.close", "close a trade", CloseParams()));
    operations.push_back(MakeOperation(
        Id::Bill, "bill", "alipay.data.dataservice.bill.downloadurl.query",
        "get the download address of a day's or a month's bill (the command line fetches it too)", BillParams()));
    return operations;
}

TOperation BuildAuthTokenOperation() {
    TOperation operation{.name = "auth_token",
                         .method = "alipay.open.auth.token.app",
                         .node = AnswerNodeName("alipay.open.auth.token.app"),
                         .summary = "exchange a merchant's authorisation code or refresh token for an app_auth_token",
                         .params = AuthTokenParams()};
    return operation;
}

void Require(const std::string& value, const TParam& param) {
    if (value.empty()) {
        throw EAliPayError(param.Label() + "为空", TErrorKind::Argument);
    }
}

const TParam* FindByRule(const TOperation& operation, TParamRule rule) {
    for (const TParam& param : operation.params) {
        if (param.rule == rule) {
            return &param;
        }
    }
    return nullptr;
}

// The group's four members are all empty or all present; the others never open the group.
void CheckGoodsGroup(const TOperation& operation, const TArgumentValue& value) {
    std::vector<const TParam*> group;
    for (const TParam& param : operation.params) {
        if (param.rule == TParamRule::GoodsGroup) {
            group.push_back(&param);
        }
    }
    if (std::all_of(group.begin(), group.end(), [&](const TParam* p) { return value(*p).empty(); })) {
        return;
    }
    for (const TParam* param : group) {
        Require(value(*param), *param);
    }
}

const std::string& ValueOf(const TParam& param, const TArgumentValue& value, std::string& fixed) {
    if (param.IsArgument()) {
        return value(param);
    }
    fixed = param.fixed_value;
    return fixed;
}

} // namespace

std::string TParam::Label() const {
    return std::string(key) + "(" + std::string(caption) + ")";
}

const TParam* TOperation::FindParam(std::string_view param) const {
    for (const TParam& p : params) {
        if (p.name == param) {
            return &p;
        }
    }
    return nullptr;
}

TTradeArgs TOperation::NewArgs() const {
    static const std::vector<TTradeArgs> empty = {TPayArgs{},         TPrecreateArgs{}, TQueryArgs{}, TRefundArgs{},
                                                  TRefundQueryArgs{}, TCancelArgs{},    TCloseArgs{}, TBillArgs{}};
    return empty.at(static_cast<std::size_t>(id));
}

const std::vector<TOperation>& TradeOperations() {
    static const std::vector<TOperation> operations = BuildOperations();
    return operations;
}

const TOperation& AuthTokenOperation() {
    static const TOperation operation = BuildAuthTokenOperation();
    return operation;
}

const std::vector<TParam>& ClientCommonParams() {
    static const std::vector<TParam> params = {
        TParam{.name = "app_auth_token",
               .key = "app_auth_token",
               .common = true,
               .caption = "应用授权令牌",
               .meaning = "the merchant's app_auth_token: a service provider's application acts for that merchant"},
    };
    return params;
}

const TParam& AppAuthTokenParam() {
    return ClientCommonParams().front();
}

const TOperation& OperationOf(TOperationId id) {
    return TradeOperations().at(static_cast<std::size_t>(id));
}

const TOperation& OperationOf(const TTradeArgs& args) {
    return TradeOperations().at(args.index());
}

const TOperation* FindOperation(std::string_view name) {
    for (const TOperation& operation : TradeOperations()) {
        if (operation.name == name) {
            return &operation;
        }
    }
    return nullptr;
}

const TOperation* FindMethod(std::string_view method) {
    for (const TOperation& operation : TradeOperations()) {
        if (operation.method == method) {
            return &operation;
        }
    }
    return nullptr;
}

std::string AnswerNodeName(std::string_view method) {
    std::string name(method);
    std::replace(name.begin(), name.end(), '.', '_');
    return name + "_response";
}

void detail::CheckOwner(const TParam& param, TOperationId operation) {
    if (!param.field || param.operation != operation) {
        throw std::logic_error("parameter " + std::string(param.name) + " is not an argument of " +
                               std::string(OperationOf(operation).name));
    }
}

std::string& ArgumentOf(TTradeArgs& args, const TParam& param) {
    return std::visit([&](auto& typed) -> std::string& { return ArgumentOf(typed, param); }, args);
}

const std::string& ArgumentOf(const TTradeArgs& args, const TParam& param) {
    return std::visit([&](const auto& typed) -> const std::string& { return ArgumentOf(typed, param); }, args);
}

std::string& TimestampOf(TTradeArgs& args) {
    return std::visit([](auto& typed) -> std::string& { return typed.timestamp; }, args);
}

const std::string& TimestampOf(const TTradeArgs& args) {
    return std::visit([](const auto& typed) -> const std::string& { return typed.timestamp; }, args);
}

void CheckArguments(const TOperation& operation, const std::string& timestamp, const TArgumentValue& value) {
    if (timestamp.empty()) {
        throw EAliPayError("timestamp(发送请求的时间)为空", TErrorKind::Argument);
    }
    bool goods_checked = false;
    for (const TParam& param : operation.params) {
        switch (param.rule) {
        case TParamRule::Required:
            Require(value(param), param);
            break;
        case TParamRule::OrTradeNo:
            if (const TParam* other = FindByRule(operation, TParamRule::OrOutTradeNo);
                other && value(param).empty() && value(*other).empty()) {
                throw EAliPayError(param.Label() + "或" + other->Label() + "都为空", TErrorKind::Argument);
            }
            break;
        case TParamRule::GoodsGroup:
            if (!goods_checked) {
                CheckGoodsGroup(operation, value);
                goods_checked = true;
            }
            break;
        case TParamRule::OrOutTradeNo:
        case TParamRule::Optional:
        case TParamRule::Fixed:
            break;
        }
        if (param.form != nullptr && param.IsArgument() && !value(param).empty()) {
            if (const char* wanted = param.form(value(param))) {
                throw EAliPayError(param.Label() + "格式错误，应为" + wanted, TErrorKind::Argument);
            }
        }
    }
}

std::string WriteBizContent(const TOperation& operation, const TArgumentValue& value) {
    std::vector<TBizPair> pairs;
    std::string fixed;
    const auto& params = operation.params;
    for (std::size_t i = 0; i < params.size();) {
        const TParam& param = params[i];
        if (param.common) {
            ++i;
            continue;
        }
        if (param.nest.empty()) {
            pairs.push_back({std::string(param.key), ValueOf(param, value, fixed)});
            ++i;
            continue;
        }
        // The run of parameters of one nested object. It is written when one of them is given;
        // when it holds a group, only when the group is given.
        std::vector<TBizPair> members;
        bool has_group = false;
        bool group_given = false;
        for (; i < params.size() && params[i].nest == param.nest && !params[i].common; ++i) {
            const std::string& member = ValueOf(params[i], value, fixed);
            if (params[i].rule == TParamRule::GoodsGroup) {
                group_given = group_given || !member.empty();
                has_group = true;
            }
            members.push_back({std::string(params[i].key), member});
        }
        const bool written = !has_group || group_given;
        pairs.push_back({std::string(param.nest), written ? BuildNestedArray(members) : std::string(), true});
    }
    return BuildBizContent(pairs);
}

std::vector<std::pair<std::string, std::string>> WriteCommonParams(const TOperation& operation,
                                                                   const TArgumentValue& value) {
    std::vector<std::pair<std::string, std::string>> common;
    std::string fixed;
    for (const TParam& param : operation.params) {
        if (const std::string& given = ValueOf(param, value, fixed); param.common && !given.empty()) {
            common.emplace_back(std::string(param.key), given);
        }
    }
    return common;
}

} // namespace f2fpay
