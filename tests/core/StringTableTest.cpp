/*
 * Checks the string table from two sides: through GetStringPtr, and by reading the g_strs records
 * it draws on. Ids double as array positions, so a loop from 0 to StrID_NUMTYPES - 1 reaches each
 * record, and ids outside that range must give an empty string, not null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "PF_Host.h"
#include "SolvaneStrings.h"

namespace {

TEST(StringTable, TextsById) {
    EXPECT_STREQ(GetStringPtr(StrID_NONE), "");
    EXPECT_STREQ(GetStringPtr(StrID_Name), "Solvane");
    EXPECT_STREQ(GetStringPtr(StrID_EnabledColorNum_Param_Name), "Enabled Color Num");
    EXPECT_STREQ(GetStringPtr(StrID_Color_Param_Name), "Color");
}

TEST(StringTable, DescriptionIsSentenceThenMakerNotice) {
    const std::string d = GetStringPtr(StrID_Description);
    // The sentence fills bytes 0 to 39, the '\r' is byte 40 and the notice starts at 41. A text
    // under 41 bytes would make substr(41) throw, hence ASSERT.
    ASSERT_GT(d.size(), 41u);
    EXPECT_EQ(d.substr(0, 40), "Keep the selected color from the source.");
    EXPECT_EQ(d[40], '\r');
    const std::string notice = d.substr(41);
    EXPECT_NE(notice.find("Pelisk"), std::string::npos);
    EXPECT_EQ(notice.find_first_of("\r\n"), std::string::npos) << "one line only";
}

TEST(StringTable, RecordsAreInIdOrderAndZeroFilled) {
    ASSERT_EQ(sizeof(g_strs) / sizeof(g_strs[0]), static_cast<std::size_t>(StrID_NUMTYPES));
    EXPECT_EQ(StrID_NUMTYPES, 5);
    for (int i = 0; i < StrID_NUMTYPES; ++i) {
        EXPECT_EQ(g_strs[i].index, static_cast<A_u_long>(i));
        // Compares addresses, not characters: the lookup must return the record's own storage.
        EXPECT_EQ(GetStringPtr(i), g_strs[i].text);
        const std::size_t len = std::strlen(g_strs[i].text);
        ASSERT_LE(len, 255u);
        // Starts at the terminator itself, so stale bytes after a short text are caught.
        for (std::size_t k = len; k < sizeof g_strs[i].text; ++k) {
            ASSERT_EQ(g_strs[i].text[k], '\0') << "id " << i << " byte " << k;
        }
    }
    // Parameter names must fit the host's 31-character name field.
    EXPECT_LE(std::strlen(GetStringPtr(StrID_EnabledColorNum_Param_Name)),
              static_cast<std::size_t>(PF_MAX_EFFECT_PARAM_NAME_LEN));
    EXPECT_LE(std::strlen(GetStringPtr(StrID_Color_Param_Name)),
              static_cast<std::size_t>(PF_MAX_EFFECT_PARAM_NAME_LEN));
}

TEST(StringTable, SamePointerEveryTime) {
    EXPECT_EQ(GetStringPtr(StrID_Name), GetStringPtr(StrID_Name));
}

TEST(StringTable, UnknownIdsGiveTheEmptyText) {
    // 5 equals StrID_NUMTYPES, the first id past the end.
    for (const int id : {-1, 5, 6, 1000, INT_MIN, INT_MAX}) {
        ASSERT_NE(GetStringPtr(id), nullptr);
        EXPECT_STREQ(GetStringPtr(id), "") << id;
    }
}

}  // namespace
