#include "Recorder.h"

#include "Catalogue.h"

namespace f2fpay::journal {

TExchangeStart StartOf(const TExchangeRequest& request) {
    TExchangeStart start{.gateway = request.gateway_url,
                         .app_id = request.app_id,
                         .operation = std::string(request.operation.method),
                         .sign_content = request.sign_content,
                         .merchant = request.merchant == request.app_id ? std::string() : request.merchant};
    TJson biz;
    try {
        biz = TJson::parse(request.biz_content);
    } catch (const TJson::exception&) {
        return start; // the numbers stay empty; the sign content still says everything
    }
    start.out_trade_no = MemberAsText(biz, "out_trade_no");
    start.trade_no = MemberAsText(biz, "trade_no");
    start.out_request_no = MemberAsText(biz, "out_request_no");
    start.amount = MemberAsText(biz, biz.contains("refund_amount") ? "refund_amount" : "total_amount");
    return start;
}

TExchangeOutcome OutcomeOf(const TExchangeEnd& end) {
    TExchangeOutcome outcome;
    const TJson& node = end.answer;
    if (!node.is_null()) {
        outcome.state = EState::Answered;
        outcome.code = MemberAsText(node, "code");
        outcome.msg = MemberAsText(node, "msg");
        outcome.sub_code = MemberAsText(node, "sub_code");
        outcome.sub_msg = MemberAsText(node, "sub_msg");
        outcome.trade_status = MemberAsText(node, node.contains("refund_status") ? "refund_status" : "trade_status");
        outcome.out_trade_no = MemberAsText(node, "out_trade_no");
        outcome.trade_no = MemberAsText(node, "trade_no");
    } else if (end.error && !end.error->may_have_reached_gateway()) {
        outcome.state = EState::Failed;
    } else {
        // Blank, unreadable or unverified answers, and requests whose answer never came: the
        // gateway may have acted on them.
        outcome.state = EState::Unknown;
    }
    outcome.answer = end.response;
    outcome.error = end.error ? end.error->what() : (end.answer.is_null() ? "the gateway's answer was blank" : "");
    return outcome;
}

void TRecorder::BeforeSend(const TExchangeRequest& request) {
    ticket_ = journal_->Begin(StartOf(request));
}

void TRecorder::AfterExchange(const TExchangeEnd& end) {
    journal_->Complete(ticket_, OutcomeOf(end));
    ticket_ = {};
}

} // namespace f2fpay::journal
