// GUIDs: the Windows byte layout and new random identities.
#include "core/guid.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(Guid, BytesUseTheWindowsLayout)
{
    const TkGUID guid = kGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    // The first three fields are stored little-endian (01020304 becomes 04 03 02 01, 0506 becomes
    // 06 05); the last eight bytes keep their written order.
    const QByteArray bytes = testsupport::hex("04030201 0605 0807 090A0B0C0D0E0F10");
    EXPECT_EQ(kGuidToBytes(guid), bytes);
    EXPECT_EQ(kGuidFromBytes(bytes.constData()), guid);
}

TEST(Guid, NewIdentitiesAreRandomVersionFourAndDoNotRepeat)
{
    QSet<TkGUID> seen;
    for (int i = 0; i < 20000; ++i) {
        const TkGUID guid = kNewGuid();
        EXPECT_EQ(guid.version(), QUuid::Random);
        EXPECT_EQ(guid.variant(), QUuid::DCE);
        seen.insert(guid);
    }
    // A repeat among the draws would leave the set smaller than 20000.
    EXPECT_EQ(seen.size(), 20000);
}
