// What a host reads of Solvane's property list once it is parsed: the fields
// every check of a parsed list expects, whether the list came from the
// module's file or was built byte by byte in a test.
#ifndef SOLVANE_TESTS_EFFECT_IDENTITY_H
#define SOLVANE_TESTS_EFFECT_IDENTITY_H

#include <gtest/gtest.h>
#include <pfhost/pipl.h>

namespace expected {

inline void ExpectSolvaneIdentity(const pfhost::Pipl &p) {
    EXPECT_EQ(p.kind, pfhost::FourCC("eFKT"));
    EXPECT_EQ(p.name, "Solvane");
    EXPECT_EQ(p.category, "Pelisk Plug-ins");
    EXPECT_EQ(p.match_name, "Pelisk Solvane");
    EXPECT_EQ(p.entry_point, "entryPointFunc");
    EXPECT_EQ(p.version, 0x41800u);
    EXPECT_EQ(p.out_flags, 0x02000040u);
    EXPECT_EQ(p.out_flags2, 0x1400u);
}

}  // namespace expected

#endif
