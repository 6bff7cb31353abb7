// The seven trade operations of TAliPay: each checks its arguments and writes its business
// parameters as the catalogue describes them, then runs the gateway exchange.
#include "AliPay.h"
#include "Exchange.h"

namespace f2fpay {

template <class Args> TAliPay::TExchange TAliPay::ExchangeOf(const Args& args) {
    const TOperation& operation = OperationFor<Args>();
    const TArgumentValue value = [&](const TParam& param) -> const std::string& { return ArgumentOf(args, param); };
    CheckArguments(operation, args.timestamp, value);
    return {
        .timestamp = args.timestamp,
        .operation = &operation,
        .biz_content = WriteBizContent(operation, value),
        .common = WriteCommonParams(operation, value),
    };
}

template <class Args> bool TAliPay::RunOperation(const Args& args) {
    return RunExchange(ExchangeOf(args));
}

bool TAliPay::Run(const TTradeArgs& args) {
    return std::visit([this](const auto& typed) { return RunOperation(typed); }, args);
}

TPreparedCall TAliPay::Prepare(const TTradeArgs& args) const {
    return FSigner->Prepare(args);
}

TPreparedCall TRequestSigner::Prepare(const TTradeArgs& args) const {
    TPreparedCall call = std::visit([this](const auto& typed) { return Sign(TAliPay::ExchangeOf(typed)); }, args);
    if (call.sign().empty()) {
        throw EAliPayError("获取签名失败！", TErrorKind::Signing);
    }
    return call;
}

bool TAliPay::auth_token(const TAuthTokenArgs& args) {
    const TOperation& operation = AuthTokenOperation();
    const TArgumentValue value = [&](const TParam& param) -> const std::string& {
        return *param.field(const_cast<TAuthTokenArgs*>(&args));
    };
    CheckArguments(operation, args.timestamp, value);
    const TParam& by_code = *operation.FindParam("code");
    const TParam& by_refresh = *operation.FindParam("refresh_token");
    if (args.grant_type == "authorization_code") {
        if (args.code.empty()) {
            throw EAliPayError(by_code.Label() + "为空", TErrorKind::Argument);
        }
    } else if (args.grant_type == "refresh_token") {
        if (args.refresh_token.empty()) {
            throw EAliPayError(by_refresh.Label() + "为空", TErrorKind::Argument);
        }
    } else {
        throw EAliPayError("grant_type(授权方式)只能是authorization_code或refresh_token", TErrorKind::Argument);
    }
    return RunExchange({
        .timestamp = args.timestamp,
        .operation = &operation,
        .biz_content = WriteBizContent(operation, value),
    });
}

bool TAliPay::Pay(const TPayArgs& args) {
    return RunOperation(args);
}

bool TAliPay::precreate(const TPrecreateArgs& args) {
    return RunOperation(args);
}

bool TAliPay::query(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no) {
    return RunOperation(TQueryArgs{.timestamp = timestamp, .out_trade_no = out_trade_no, .trade_no = trade_no});
}

bool TAliPay::cancel(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no) {
    return RunOperation(TCancelArgs{.timestamp = timestamp, .out_trade_no = out_trade_no, .trade_no = trade_no});
}

bool TAliPay::close(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no,
                    const std::string& operator_id) {
    return RunOperation(TCloseArgs{
        .timestamp = timestamp, .out_trade_no = out_trade_no, .trade_no = trade_no, .operator_id = operator_id});
}

bool TAliPay::refund(const TRefundArgs& args) {
    return RunOperation(args);
}

bool TAliPay::fastpay_refund_query(const std::string& timestamp, const std::string& out_trade_no,
                                   const std::string& trade_no, const std::string& out_request_no,
                                   const std::string& org_pid) {
    return RunOperation(TRefundQueryArgs{.timestamp = timestamp,
                                         .out_trade_no = out_trade_no,
                                         .trade_no = trade_no,
                                         .out_request_no = out_request_no,
                                         .org_pid = org_pid});
}

} // namespace f2fpay
