// Frames and their container: record bytes, identity cloning, finders, moves and removal.
#include "logformat/tk_frame_dim.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lftest::Bytes;
using lftest::Listener;
using testsupport::hex;

namespace {

// Two fixed identities, so that saved bytes can be compared with expected ones and a loaded
// identity can be checked against a known value.
const char* const kIdA = "{11111111-2222-3333-4444-555555555555}";
const char* const kIdB = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// A frame "A4" of 1.2 x 0.5 x 0.25 m with identity kIdA, byte for byte.
QByteArray frameA4Record()
{
    return hex("0B909929 80A1 0548 822B132315580712" // class GUID
               "01000000"                            // version 1
               "11111111 2222 3333 4444555555555555" // identity
               "02000000 4100 3400"                  // "A4"
               "333333333333F33F"                    // 1.2
               "000000000000E03F"                    // 0.5
               "000000000000D03F");                  // 0.25
}

} // namespace

// A round trip in both directions against one fixed record: writing must produce exactly these
// bytes, and reading them must restore every field.
TEST(FrameDim, RecordIsWrittenAndReadByteForByte)
{
    auto frame = TkFrameDim::Make(QStringLiteral("A4"), 1.2, 0.5, 0.25);
    // The record holds the identity. Without setting it first, the frame would save with the
    // identity Make gave it and the hex would not match.
    frame->changeIDGUID(kGuid(kIdA));
    // Both sides are compared as hex so that a mismatch shows which bytes differ.
    EXPECT_EQ(frame->SaveToBytes().toHex(), frameA4Record().toHex());

    TkFrameDim loaded;
    loaded.LoadFromBytes(frameA4Record());
    EXPECT_EQ(loaded.IDGUID(), kGuid(kIdA));
    EXPECT_EQ(loaded.Name(), QStringLiteral("A4"));
    EXPECT_EQ(loaded.LengthM(), 1.2);
    EXPECT_EQ(loaded.WidthM(), 0.5);
    EXPECT_EQ(loaded.BlockHeightM(), 0.25);
    // AsVectorM puts length, width and block height into X, Y and Z in that order.
    const RkVector v = loaded.AsVectorM();
    EXPECT_EQ(v.X, 1.2);
    EXPECT_EQ(v.Y, 0.5);
    EXPECT_EQ(v.Z, 0.25);
}

// A container record is its own envelope, then a count, then each frame's complete record with its
// own envelope, in container order.
TEST(FrameDim, ContainerRecordHoldsCountAndWholeRecordsInOrder)
{
    TkFrameDimContainer empty;
    empty.changeIDGUID(kGuid(kIdB));
    // An empty container saves as its envelope followed by a count of zero and nothing else.
    EXPECT_EQ(
        empty.SaveToBytes().toHex(),
        QByteArray(Bytes().envelope(lftest::kFrameDimContainerClass, 1, kIdB).i32(0)).toHex());

    // The first frame reuses the fixed A4 record; the second is built field by field, with its
    // envelope written with nullptr in place of an identity.
    const QByteArray two = Bytes()
                               .envelope(lftest::kFrameDimContainerClass, 1, kIdB)
                               .i32(2)
                               .raw(frameA4Record())
                               .envelope(lftest::kFrameDimClass, 1, nullptr)
                               .str(QStringLiteral("Small"))
                               .f64(0.6)
                               .f64(0.3)
                               .f64(0.1);
    TkFrameDimContainer container;
    // Loading must discard this frame, so the count afterwards is exactly the two frames from the
    // bytes.
    container.AddFrame(QStringLiteral("old"), 1, 1, 1); // replaced by the load
    container.LoadFromBytes(two);
    ASSERT_EQ(container.Count(), 2);
    EXPECT_EQ(container.Frame(0)->Name(), QStringLiteral("A4"));
    EXPECT_EQ(container.Frame(1)->Name(), QStringLiteral("Small"));
    EXPECT_EQ(container.Frame(1)->BlockHeightM(), 0.1);
    EXPECT_FALSE(container.Frame(1)->IDGUID().isNull()); // all-zero identity replaced
    container.Frame(1)->changeIDGUID(TkGUID());
    // Saving writes the count and then each frame in list order, so the resaved bytes repeat the
    // input.
    EXPECT_EQ(container.SaveToBytes().toHex(), two.toHex());
}

TEST(FrameDim, ContainerCountsThatCannotBeRightAreHandled)
{
    // The same container takes three loads in a row, and each load replaces what it held.
    TkFrameDimContainer container;
    // A negative count is an empty container.
    container.LoadFromBytes(Bytes().envelope(lftest::kFrameDimContainerClass, 1, kIdB).i32(-3));
    // The count is read as a signed 32-bit value, and anything below zero yields no frames and no
    // error.
    EXPECT_EQ(container.Count(), 0);
    // A count far beyond the bytes that follow is refused before anything is made.
    EXPECT_THROW(container.LoadFromBytes(
                     Bytes().envelope(lftest::kFrameDimContainerClass, 1, kIdB).i32(100000000)),
                 EkPersistent);
    // A newer version is refused.
    EXPECT_THROW(
        container.LoadFromBytes(Bytes().envelope(lftest::kFrameDimContainerClass, 2, kIdB).i32(0)),
        EkPersistent);
}

// Each successful AddFrame sends one notification and gets a non-null identity; a rejected one
// changes neither the list nor the notification count.
TEST(FrameDim, AddFrameGivesANewIdentityAndRefusesNumbersThatAreNotFinite)
{
    TkFrameDimContainer container;
    // The listener's count is checked after each step to show which calls notify.
    Listener listener(&container);
    TkFrameDim* frame = container.AddFrame(QStringLiteral("Tray"), 1.5, 0.4, 0.05);
    EXPECT_EQ(listener.count, 1);
    EXPECT_FALSE(frame->IDGUID().isNull());
    EXPECT_EQ(frame->LengthM(), 1.5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case puts NaN or an infinity into a different argument, so that every argument's check
    // is exercised on its own.
    const struct {
        double length, width, block;
    } bad[] = {{nan, 1, 1}, {1, inf, 1}, {1, 1, -inf}};
    for (const auto& c : bad) {
        EXPECT_THROW(container.AddFrame(QStringLiteral("x"), c.length, c.width, c.block),
                     EkException);
        // Make applies the same checks, so a bad frame cannot be built outside the container
        // either.
        EXPECT_THROW(TkFrameDim::Make(QStringLiteral("x"), c.length, c.width, c.block),
                     EkException);
    }
    // The failed adds left no frame behind and sent no notification.
    EXPECT_EQ(container.Count(), 1);
    EXPECT_EQ(listener.count, 1);
}

TEST(FrameDim, CloningByIdentityAddsOnlyWhatIsMissingAndNotifiesOnce)
{
    TkFrameDimContainer source;
    TkFrameDim* a = source.AddFrame(QStringLiteral("A"), 1.0, 0.5, 0.1);
    TkFrameDim* b = source.AddFrame(QStringLiteral("B"), 2.0, 0.6, 0.2);

    TkFrameDimContainer target;
    Listener listener(&target);
    target.CloneFrameDimByGUID(a);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.Frame(0)->IDGUID(), a->IDGUID());
    EXPECT_EQ(target.Frame(0)->Name(), QStringLiteral("A"));
    EXPECT_EQ(target.Frame(0)->WidthM(), 0.5);
    // The clone is a separate object with the same identity and values, not the source pointer.
    EXPECT_NE(target.Frame(0), a);
    EXPECT_EQ(listener.count, 1);

    target.CloneFrameDimByGUID(a); // present: nothing added, still one notification
    EXPECT_EQ(target.Count(), 1);
    EXPECT_EQ(listener.count, 2);

    // The list form: a repeated identity in the list is copied once.
    TkFrameDimContainer other;
    // This frame carries B's identity but different values. The list is cloned in order, so the
    // first frame with that identity, B, is the one copied.
    TkFrameDim* bAgain = other.AddFrame(QStringLiteral("B again"), 9, 9, 9);
    bAgain->changeIDGUID(b->IDGUID());
    target.CloneFrameDimsByGUID({a, b, bAgain});
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Frame(1)->Name(), QStringLiteral("B"));
    // The whole list form sends a single notification.
    EXPECT_EQ(listener.count, 3);
}

TEST(FrameDim, FindReturnsTheFirstFrameOfAnIdentity)
{
    TkFrameDimContainer container;
    TkFrameDim* first = container.AddFrame(QStringLiteral("first"), 1, 1, 1);
    TkFrameDim* second = container.AddFrame(QStringLiteral("second"), 1, 1, 1);
    second->changeIDGUID(first->IDGUID());
    // found starts non-null so the test can see the finder overwrite it both on a hit and on a
    // miss.
    TkFrameDim* found = second;
    // Two frames share the identity here, and the search must return the earlier one in the list.
    EXPECT_TRUE(container.FindFrameDimByGUID(first->IDGUID(), found));
    EXPECT_EQ(found, first);
    // On a miss the out parameter is reset to nullptr, not left unchanged.
    EXPECT_FALSE(container.FindFrameDimByGUID(kGuid(kIdA), found));
    EXPECT_EQ(found, nullptr);
}

TEST(FrameDim, MovesWithoutANeighbourDoNothingAndRemovalFreesOnlyOwnFrames)
{
    TkFrameDimContainer container;
    TkFrameDim* a = container.AddFrame(QStringLiteral("a"), 1, 1, 1);
    TkFrameDim* b = container.AddFrame(QStringLiteral("b"), 1, 1, 1);
    TkFrameDimContainer other;
    TkFrameDim* foreign = other.AddFrame(QStringLiteral("foreign"), 1, 1, 1);

    // None of these four moves changes the order: the last frame moving down, the first moving up,
    // a frame from another container, and nullptr.
    container.MoveFrameDown(b);
    container.MoveFrameUp(a);
    container.MoveFrameDown(foreign);
    container.MoveFrameUp(nullptr);
    EXPECT_EQ(container.Frames(), (std::vector<TkFrameDim*>{a, b}));
    container.MoveFrameDown(a);
    EXPECT_EQ(container.Frames(), (std::vector<TkFrameDim*>{b, a}));
    container.MoveFrameUp(a);
    EXPECT_EQ(container.Frames(), (std::vector<TkFrameDim*>{a, b}));

    // A frame the container does not hold returns -1 and stays alive in its own container. A held
    // frame returns the index it had, here 1.
    EXPECT_EQ(container.RemoveFrame(foreign), -1);
    EXPECT_EQ(foreign->Name(), QStringLiteral("foreign")); // still alive
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(container.RemoveFrame(b), 1);
    EXPECT_EQ(container.Frames(), (std::vector<TkFrameDim*>{a}));

    Listener listener(&container);
    // Clearing sends a single notification.
    container.ClearFrameDims();
    EXPECT_EQ(container.Count(), 0);
    EXPECT_EQ(listener.count, 1);
}
