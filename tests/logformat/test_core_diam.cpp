// Core diameters and their container.
#include "logformat/tk_core_diam.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <limits>

using lftest::Bytes;
using lftest::Listener;
using testsupport::hex;

TEST(CoreDiam, RecordIsWrittenAndReadByteForByte)
{
    // The record is the envelope (class identity, version, object identity), then the name as a
    // 32-bit count followed by its 16-bit characters, then the diameter as an 8-byte double.
    // Comparing hex strings makes a failed round trip show which byte differs.
    const QByteArray record = hex("AB85B9BB 1023 7C41 97A1A62017B85C22" // class GUID
                                  "01000000"                            // version 1
                                  "11111111 2222 3333 4444555555555555" // identity
                                  "02000000 4E00 5100"                  // "NQ"
                                  "744694F6065FA83F");                  // 0.0476
    TkCoreDiam core;
    core.LoadFromBytes(record);
    EXPECT_EQ(core.Name(), QStringLiteral("NQ"));
    EXPECT_EQ(core.DiamM(), 0.0476);
    EXPECT_EQ(core.SaveToBytes().toHex(), record.toHex());

    TkCoreDiamContainer container;
    // A container record is its own envelope, a 32-bit count, then each member's full record in
    // order. The container identity must come back out of SaveToBytes for the hex comparison to
    // pass.
    const QByteArray containerRecord =
        Bytes()
            .envelope(lftest::kCoreDiamContainerClass, 1, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")
            .i32(1)
            .raw(record);
    container.LoadFromBytes(containerRecord);
    ASSERT_EQ(container.Count(), 1);
    EXPECT_EQ(container.CoreDiam(0)->Name(), QStringLiteral("NQ"));
    EXPECT_EQ(container.SaveToBytes().toHex(), containerRecord.toHex());
}

TEST(CoreDiam, ContainerOperations)
{
    TkCoreDiamContainer container;
    Listener listener(&container);
    TkCoreDiam* hq = container.AddCoreDiam(QStringLiteral("HQ"), 0.0635);
    TkCoreDiam* nq = container.AddCoreDiam(QStringLiteral("NQ"), 0.0476);
    EXPECT_FALSE(hq->IDGUID().isNull());
    EXPECT_NE(hq->IDGUID(), nq->IDGUID());
    // A NaN diameter raises EkException and adds nothing. The later count of 2 and the two notices
    // show that no member was added and no notice was sent for it.
    EXPECT_THROW(
        container.AddCoreDiam(QStringLiteral("bad"), std::numeric_limits<double>::quiet_NaN()),
        EkException);
    EXPECT_EQ(container.Count(), 2);
    EXPECT_EQ(listener.count, 2);

    // First match of a repeated identity.
    nq->changeIDGUID(hq->IDGUID());
    TkCoreDiam* found = nullptr;
    // With two members sharing one identity, the search returns the earlier one, hq.
    EXPECT_TRUE(container.FindCoreDiamByGUID(hq->IDGUID(), found));
    EXPECT_EQ(found, hq);

    // Cloning from another container keeps the identity; a second clone adds nothing.
    TkCoreDiamContainer target;
    // Cloning checks the target by identity. Once hq is copied, nq (now carrying hq's identity) is
    // skipped.
    target.CloneCoreDiamsByGUID(container.CoreDiams()); // both share an identity: one copy
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.CoreDiam(0)->Name(), QStringLiteral("HQ"));
    target.CloneCoreDiamByGUID(hq);
    EXPECT_EQ(target.Count(), 1);

    container.MoveCoreDiamUp(hq);   // first: nothing
    container.MoveCoreDiamDown(nq); // last: nothing
    EXPECT_EQ(container.CoreDiams(), (std::vector<TkCoreDiam*>{hq, nq}));
    container.MoveCoreDiamDown(hq);
    EXPECT_EQ(container.CoreDiams(), (std::vector<TkCoreDiam*>{nq, hq}));

    // A member of another container is not found: the result is -1 and both containers are
    // unchanged. Removing nq, now first, returns its index 0.
    EXPECT_EQ(container.RemoveCoreDiam(target.CoreDiam(0)), -1);
    EXPECT_EQ(target.Count(), 1);
    EXPECT_EQ(container.RemoveCoreDiam(nq), 0);
    container.ClearCoreDiams();
    EXPECT_EQ(container.Count(), 0);
}
