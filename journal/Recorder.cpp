#include "Recorder.h"

#include "Catalogue.h"
#include "QrCodeLife.h"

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
    if (request.operation.id == TOperationId::Precreate) {
        start.code_life = QrCodeLife(MemberAsText(biz, "qr_code_timeout_express"), std::chrono::system_clock::now());
    }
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
    // A signature refused for its certificate: the row says why.
    if (end.error && end.error->kind() == TErrorKind::BadSignature && !end.error->detail().empty()) {
        outcome.error += " (" + end.error->detail() + ")";
    }
    return outcome;
}

void TRecorder::BeforeSend(const TExchangeRequest& request) {
    TTicket ticket = journal_->Begin(StartOf(request));
    std::lock_guard lock(mutex_);
    open_[request.exchange_id] = std::move(ticket);
}

void TRecorder::AfterExchange(const TExchangeEnd& end) {
    TTicket ticket;
    {
        std::lock_guard lock(mutex_);
        const auto found = open_.find(end.exchange_id);
        if (found == open_.end()) {
            return; // no row was begun for it
        }
        ticket = std::move(found->second);
        open_.erase(found);
    }
    journal_->Complete(ticket, OutcomeOf(end));
}

} // namespace f2fpay::journal
