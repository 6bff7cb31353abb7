// The catalogue of operations: every argument member is filled by exactly one parameter,
// names and messages come out of it as the operations use them, and a common parameter goes
// beside biz_content instead of into it.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Catalogue.h"
#include "Error.h"

namespace f2fpay {
namespace {

TEST(CatalogueTest, EveryArgumentMemberHasOneParameter) {
    for (const TOperation& operation : TradeOperations()) {
        SCOPED_TRACE(std::string(operation.name));
        EXPECT_EQ(&OperationOf(operation.id), &operation);
        EXPECT_EQ(FindOperation(operation.name), &operation);
        EXPECT_EQ(FindMethod(operation.method), &operation);
        EXPECT_EQ(operation.node, AnswerNodeName(operation.method));
        TTradeArgs args = operation.NewArgs();
        EXPECT_EQ(&OperationOf(args), &operation);
        // The argument structs hold only texts: their size counts their members.
        const std::size_t members = std::visit([](const auto& a) { return sizeof a; }, args) / sizeof(std::string);
        std::set<const std::string*> filled = {&TimestampOf(args)};
        std::set<std::string_view> names;
        for (const TParam& param : operation.params) {
            SCOPED_TRACE(std::string(param.name));
            EXPECT_TRUE(names.insert(param.name).second) << "named twice";
            EXPECT_FALSE(param.caption.empty());
            EXPECT_FALSE(param.meaning.empty());
            EXPECT_EQ(operation.FindParam(param.name), &param);
            if (!param.IsArgument()) {
                EXPECT_THROW(ArgumentOf(args, param), std::logic_error);
                continue;
            }
            EXPECT_TRUE(filled.insert(&ArgumentOf(args, param)).second) << "a member filled twice";
        }
        EXPECT_EQ(filled.size(), members);
    }
    // A parameter of one operation does not fill another's arguments.
    TTradeArgs query = OperationOf(TOperationId::Query).NewArgs();
    EXPECT_THROW(ArgumentOf(query, *OperationOf(TOperationId::Pay).FindParam("out_trade_no")), std::logic_error);
    EXPECT_EQ(FindOperation("alipay.trade.query"), nullptr);
    EXPECT_EQ(FindMethod("query"), nullptr);
}

TEST(CatalogueTest, LabelsAndMessagesComeFromTheCatalogue) {
    const TOperation& pay = OperationOf(TOperationId::Pay);
    EXPECT_EQ(pay.FindParam("subject")->Label(), "subject(订单标题)");
    EXPECT_EQ(pay.FindParam("goods_body")->Label(), "body(商品描述信息)");
    EXPECT_EQ(pay.FindParam("goods_body")->nest, "goods_detail");
    const TPayArgs args{.timestamp = "t", .out_trade_no = "O", .auth_code = "A", .total_amount = "1"};
    const TArgumentValue value = [&](const TParam& p) -> const std::string& { return ArgumentOf(args, p); };
    try {
        CheckArguments(pay, args.timestamp, value);
        ADD_FAILURE() << "no failure";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "subject(订单标题)为空");
        EXPECT_EQ(e.kind(), TErrorKind::Argument);
    }
}

TEST(CatalogueTest, ACommonParameterGoesBesideBizContent) {
    // An operation like pay with one common parameter added, filled from the body member.
    TOperation operation = OperationOf(TOperationId::Pay);
    TParam common = *operation.FindParam("body");
    common.name = "notify_url";
    common.key = "notify_url";
    common.common = true;
    operation.params.insert(operation.params.begin() + 1, common);
    const TPayArgs args{.out_trade_no = "O", .body = "https://shop.example/n"};
    const TArgumentValue value = [&](const TParam& p) -> const std::string& { return ArgumentOf(args, p); };
    EXPECT_EQ(WriteBizContent(operation, value),
              R"({"out_trade_no":"O","scene":"bar_code","body":"https://shop.example/n"})");
    EXPECT_EQ(WriteCommonParams(operation, value),
              (std::vector<std::pair<std::string, std::string>>{{"notify_url", "https://shop.example/n"}}));
    EXPECT_TRUE(WriteCommonParams(OperationOf(TOperationId::Pay), value).empty());
}

} // namespace
} // namespace f2fpay
