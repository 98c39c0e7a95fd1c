// The pair of parser classes each table name yields.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <typeinfo>

#include "ScanDelType/CSmsDelScan.h"
#include "ScanDelType/ProfileParsers.h"
#include "dbfile/TableParser.h"

namespace {

// One table name and the exact classes that must come back for it. The classes are kept as
// std::type_index because a std::type_info cannot be copied into a member; the test compares them
// with the dynamic types of the parsers it is given.
struct SelectionCase {
    std::string name;
    std::type_index freeBlock;
    std::type_index freeList;
};

// Nothing in a call lets the two classes be deduced, so each case names them as template
// arguments. typeid of a type needs no object, so an expectation builds no parser.
template <class Block, class List>
SelectionCase Pair(std::string name) {
    // Both members have the same type, so swapping them would still compile: freeblock class
    // first, freelist class second.
    return {std::move(name), typeid(Block), typeid(List)};
}

// The expectation for a name that no rule claims. The comparison is exact, so even a class derived
// from one of these two would fail the case.
SelectionCase Generic(std::string name) {
    return Pair<CFreeBlockPagesParser, CFreePagesParser>(std::move(name));
}

TEST(ProfileSelection, EveryRuleInOrder) {
    // Near misses sit beside the names they resemble: "Message", "messages" and " message" must
    // not be taken for "message". Names that carry several marks fix the precedence:
    // "x_Chat_ZCHAT_tb_c2cMsg_1" goes to the Wechat pair, and "tb_c2cMsg_10001.mipadqq" to the
    // Mipad pair although "tb_c2cMsg_10001" alone goes to the QQ pair. The mipadqq mark by itself
    // selects nothing, as "notes.mipadqq" shows.
    const SelectionCase cases[] = {
        Pair<CSMSFreeBlockPagesParser, CSMSFreePagesParser>("message"),
        Generic("Message"),
        Generic("messages"),
        Generic(" message"),
        Generic("message.mipadqq"),
        Pair<CSMSHandleFreeBlockPagesParser, CSMSHandleFreePagesParser>("handle"),
        Generic("handles"),
        Pair<CChatFreeBlockPagesParser, CChatFreePagesParser>("chat"),
        Generic("chat_message_join"),  // begins with "chat", lower case: no rule
        Pair<CCallhistoryFreeBlockPagesParser, CCallhistoryFreePagesParser>("call"),
        Generic("calls"),
        Pair<CCallRecordFreeBlockPagesParser, CCallRecordFreePagesParser>("ZCALLRECORD"),
        Pair<CWhatsAppFreeBlockPagesParser, CWhatsAppFreePagesParser>("ZWAMESSAGE"),
        Generic("ZWAMESSAGEINFO"),  // neither equals ZWAMESSAGE nor contains ZMESSAGE
        Pair<CNoteFreeBlockPagesParser, CNoteFreePagesParser>("ZICCLOUDSYNCINGOBJECT"),
        Pair<CNoteDataFreeBlockPagesParser, CNoteDataFreePagesParser>("ZICNOTEDATA"),
        Pair<CkikSmsFreeBlockPagesParser, CkikSmsFreePagesParser>("ZKIKMESSAGE"),
        Pair<CWechatFreeBlockPagesParser, CWechatFreePagesParser>("Chat_5c1f"),
        Pair<CWechatFreeBlockPagesParser, CWechatFreePagesParser>("x_Chat_ZCHAT_tb_c2cMsg_1"),
        Pair<CViberSmsFreeBlockPagesParser, CViberSmsFreePagesParser>("ZVIBERMESSAGE"),
        Pair<CViberSmsFreeBlockPagesParser, CViberSmsFreePagesParser>("ZVIBERMESSAGES"),
        Pair<CBookmarkFreeBlockPagesParser, CBookmarkFreePagesParser>("bookmarks"),
        Pair<CSafariHistoryFreeBlockPagesParser, CSafariHistoryFreePagesParser>("history_visits"),
        Pair<CFullTextSearchContentFreeBlockParser, CFullTextSearchContentFreePagesParser>(
            "ABPersonFullTextSearch_content"),
        Pair<CContactFreeBlockPagesParser, CContactFreePagesParser>("ABPersonFullTextSearch"),
        Pair<CContactFreeBlockPagesParser, CContactFreePagesParser>("ABPerson"),
        Pair<CABMultiValueFreeBlockPagesParser, CABMultiValueFreePagesParser>("ABMultiValue"),
        Pair<CABMultiValueFreeBlockPagesParser, CABMultiValueFreePagesParser>("ABMultiValueEntry"),
        Pair<CZMessageFreeBlockPagesParser, CZMessageFreePagesParser>("ZMESSAGE"),
        Pair<CZMessageFreeBlockPagesParser, CZMessageFreePagesParser>("ZMESSAGEINFO"),
        Pair<CZChatFreeBlockPagesParser, CZChatFreePagesParser>("ZCHATSESSION"),
        Pair<CQQMipadChatFreeBlockPagesParser, CQQMipadChatFreePagesParser>(
            "tb_c2cMsg_10001.mipadqq"),
        Pair<CQQMipadChatFreeBlockPagesParser, CQQMipadChatFreePagesParser>(
            "mipadqq_tb_TroopMsg_7"),
        Pair<CQQChatFreeBlockPagesParser, CQQChatFreePagesParser>("tb_c2cMsg_10001"),
        Pair<CQQTroopChatFreeBlockPagesParser, CQQTroopChatFreePagesParser>("tb_TroopMsg_7"),
        Generic("notes.mipadqq"),
        Generic(""),
    };
    // One driver serves all cases, because the name to select by is passed to each Create call;
    // the table name "t" given here must not influence the choice.
    CTableParser driver(nullptr, L"unused.db", "t", 4096);
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CPagePaser> freeBlock = driver.CreateFreeBlockPagesParser(c.name);
        const std::unique_ptr<CPagePaser> freeList = driver.CreateFreePagesParser(c.name);
        // typeid of the dereferenced pointer yields the class of the object itself, not the
        // CPagePaser it is held as.
        EXPECT_EQ(std::type_index(typeid(*freeBlock)), c.freeBlock);
        EXPECT_EQ(std::type_index(typeid(*freeList)), c.freeList);
        // Every class is built with the driver's own construction values.
        EXPECT_EQ(freeBlock->recordList, driver.recordList.get());
        // The list is checked on the freeblock parser and the path on the freelist parser, so the
        // two checks together touch both factory methods.
        EXPECT_EQ(freeList->dbPath, driver.dbPath);
    }
}

}  // namespace
