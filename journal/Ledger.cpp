// Every statement starts from the rows of the span (the index on started_at) and looks at the
// other rows of their trades only (the index on the trade's key): a day is read without the
// rows of other days.
#include "Ledger.h"

namespace f2fpay::journal {
namespace {

#define F2FPAY_KEY(t) "COALESCE(NULLIF(" t ".out_trade_no, ''), " t ".trade_no)"
#define F2FPAY_REQUEST(t) "COALESCE(NULLIF(" t ".out_request_no, ''), " t ".out_trade_no)"
// Row t shows its trade paid: a pay answered 10000, a query finding it paid, or a bill's word.
#define F2FPAY_PAID(t)                                                                                                 \
    "((" t ".state = 'answered' AND " t ".code = '10000' AND (" t ".operation = 'alipay.trade.pay' OR (" t             \
    ".operation = 'alipay.trade.query' AND " t ".trade_status IN ('TRADE_SUCCESS', 'TRADE_FINISHED'))))"               \
    " OR EXISTS (SELECT 1 FROM bill_settlement s WHERE s.exchange_id = " t ".id AND s.outcome = 'paid'))"
// Row t shows a refund request done: a refund answered 10000, a refund query finding it done, or a bill's word.
#define F2FPAY_REFUNDED(t)                                                                                             \
    "((" t ".state = 'answered' AND " t ".code = '10000' AND (" t ".operation = 'alipay.trade.refund' OR (" t          \
    ".operation = 'alipay.trade.fastpay.refund.query' AND " t ".trade_status = 'REFUND_SUCCESS')))"                    \
    " OR EXISTS (SELECT 1 FROM bill_settlement s WHERE s.exchange_id = " t ".id AND s.outcome = 'refunded'))"
// The trade's amount: its last pay or precreate request that named one.
#define F2FPAY_TRADE_CENTS(key)                                                                                        \
    "(SELECT o.amount_cents FROM exchange o WHERE " F2FPAY_KEY(                                                        \
        "o") " = " key                                                                                                 \
             " AND o.operation IN ('alipay.trade.pay', 'alipay.trade.precreate') AND o.amount_cents IS NOT NULL"       \
             " ORDER BY o.id DESC LIMIT 1)"
#define F2FPAY_NUMBER(column, key)                                                                                     \
    "(SELECT o." column " FROM exchange o WHERE " F2FPAY_KEY("o") " = " key " AND o." column " <> ''"                  \
                                                                  " ORDER BY o.id DESC LIMIT 1)"

// clang-format off
constexpr const char* kPayments =
    "SELECT p.trade, " F2FPAY_NUMBER("out_trade_no", "p.trade") ", " F2FPAY_NUMBER("trade_no", "p.trade") ", "
    F2FPAY_TRADE_CENTS("p.trade") " FROM ("
    " SELECT " F2FPAY_KEY("r") " AS trade, MIN(r.id) AS first FROM exchange r"
    " WHERE r.started_at >= ?1 AND r.started_at < ?2 AND (?3 = '' OR COALESCE(NULLIF(r.merchant, ''), r.app_id) = ?3) AND " F2FPAY_PAID("r") " GROUP BY trade) p"
    " WHERE NOT EXISTS (SELECT 1 FROM exchange e WHERE " F2FPAY_KEY("e") " = p.trade AND e.id < p.first"
    "  AND " F2FPAY_PAID("e") ")"
    " ORDER BY p.first";

constexpr const char* kRefunds =
    "SELECT " F2FPAY_NUMBER("out_trade_no", "f.trade") ", " F2FPAY_NUMBER("trade_no", "f.trade") ", f.request,"
    " (SELECT o.amount_cents FROM exchange o WHERE " F2FPAY_KEY("o") " = f.trade AND " F2FPAY_REQUEST("o")
    "  = f.request AND o.operation = 'alipay.trade.refund' AND o.amount_cents IS NOT NULL ORDER BY o.id LIMIT 1),"
    " (SELECT o.out_request_no FROM exchange o WHERE o.id = f.first) FROM ("
    " SELECT " F2FPAY_KEY("r") " AS trade, " F2FPAY_REQUEST("r") " AS request, MIN(r.id) AS first FROM exchange r"
    " WHERE r.started_at >= ?1 AND r.started_at < ?2 AND (?3 = '' OR COALESCE(NULLIF(r.merchant, ''), r.app_id) = ?3) AND " F2FPAY_REFUNDED("r") " GROUP BY trade, request) f"
    " WHERE NOT EXISTS (SELECT 1 FROM exchange e WHERE " F2FPAY_KEY("e") " = f.trade AND "
    F2FPAY_REQUEST("e") " = f.request AND e.id < f.first AND " F2FPAY_REFUNDED("e") ")"
    " ORDER BY f.first";

// A cancel answered 10000 of a trade seen paid gives back what its refunds left.
constexpr const char* kCancels =
    "SELECT " F2FPAY_NUMBER("out_trade_no", "c.trade") ", " F2FPAY_NUMBER("trade_no", "c.trade") ", "
    F2FPAY_TRADE_CENTS("c.trade") " - COALESCE((SELECT SUM(cents) FROM ("
    "  SELECT MIN(o.amount_cents) AS cents FROM exchange o WHERE " F2FPAY_KEY("o") " = c.trade"
    "   AND o.operation = 'alipay.trade.refund' AND o.state = 'answered' AND o.code = '10000' AND o.id < c.first"
    "   GROUP BY " F2FPAY_REQUEST("o") ")), 0) FROM ("
    " SELECT " F2FPAY_KEY("r") " AS trade, MIN(r.id) AS first FROM exchange r"
    " WHERE r.started_at >= ?1 AND r.started_at < ?2 AND (?3 = '' OR COALESCE(NULLIF(r.merchant, ''), r.app_id) = ?3) AND r.operation = 'alipay.trade.cancel'"
    "  AND r.state = 'answered' AND r.code = '10000' GROUP BY trade) c"
    " WHERE EXISTS (SELECT 1 FROM exchange e WHERE " F2FPAY_KEY("e") " = c.trade AND " F2FPAY_PAID("e") ")"
    " AND NOT EXISTS (SELECT 1 FROM exchange e WHERE " F2FPAY_KEY("e") " = c.trade AND e.id < c.first"
    "  AND e.operation = 'alipay.trade.cancel' AND e.state = 'answered' AND e.code = '10000')"
    " ORDER BY c.first";
// clang-format on

} // namespace

void ReadLedger(TDatabase& db, const std::string& from, const std::string& to, const std::string& app_id,
                const TLedgerSink& sink) {
    const auto text = [](const TStatement& row, int column) { return row.IsNull(column) ? "" : row.Text(column); };
    {
        TStatement select(db, kPayments);
        select.Bind(1, from).Bind(2, to).Bind(3, app_id);
        while (select.Step()) {
            sink.payment({text(select, 1), text(select, 2), select.OptionalInt(3).value_or(0)});
        }
    }
    {
        TStatement select(db, kRefunds);
        select.Bind(1, from).Bind(2, to).Bind(3, app_id);
        while (select.Step()) {
            sink.refund({text(select, 0), text(select, 1), text(select, 4), select.OptionalInt(3).value_or(0), false});
        }
    }
    {
        TStatement select(db, kCancels);
        select.Bind(1, from).Bind(2, to).Bind(3, app_id);
        while (select.Step()) {
            sink.refund({text(select, 0), text(select, 1), "", select.OptionalInt(2).value_or(0), true});
        }
    }
}

std::vector<const char*> LedgerStatements() {
    return {kPayments, kRefunds, kCancels};
}

void WriteSettlements(TDatabase& db, const std::vector<TBillSettlement>& rows, const std::string& bill,
                      const std::string& now) {
    WriteTransaction(db, [&] {
        TStatement insert(db, "INSERT OR IGNORE INTO bill_settlement (exchange_id, outcome, bill, settled_at)"
                              " VALUES (?1, ?2, ?3, ?4)");
        for (const TBillSettlement& row : rows) {
            insert.BindAll(row.row_id, std::string_view(row.refund ? "refunded" : "paid"), std::string_view(bill),
                           std::string_view(now));
            insert.Run();
            insert.Reset();
        }
    });
}

} // namespace f2fpay::journal
