#pragma once
// Concrete stand-ins for the abstract element bases: a plain image element, a core item
// with a settable offset, a segment item, a core interval that plays a segment and a segment
// of a given length; and a listener that runs a change the first time it hears its radio.
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/images/tk_core_item.h"

#include <functional>
#include <utility>

namespace dvtest {

class TestElement : public TkImageElement {
    TK_RECORD_INFO("{00000000-0000-0000-0000-0000000000E1}", 3, "TestElement")

public:
    using TkImageElement::TkImageElement;
    RkFPoint ImagePosition() const override { return position; }
    RkFPoint position;
    int beforeCalls = 0;
    int afterCalls = 0;

protected:
    void doBeforeSetImage() override { ++beforeCalls; }
    void doAfterSetImage() override { ++afterCalls; }
};

class TestCoreItem : public TkCoreItem {
    TK_RECORD_INFO("{00000000-0000-0000-0000-0000000000E2}", 2, "TestCoreItem")

public:
    using TkCoreItem::TkCoreItem;
    RkFPoint ImagePosition() const override { return position; }
    double intervalOffsetM() const override
    {
        ++offsetReads;
        return offset;
    }
    RkFPoint position;
    double offset = 0.0;
    mutable int offsetReads = 0;
};

class TestSegmentItem : public TkSegmentItem {
    TK_RECORD_INFO("{00000000-0000-0000-0000-0000000000E3}", 2, "TestSegmentItem")

public:
    using TkSegmentItem::TkSegmentItem;
    double intervalOffsetM() const override { return 0.0; }
};

class TestInterval : public TkCoreInterval {
    TK_RECORD_INFO("{00000000-0000-0000-0000-0000000000E4}", 2, "TestInterval")

public:
    using TkCoreInterval::TkCoreInterval;
    RkFPoint ImagePosition() const override { return position; }
    RkFPoint position;
};

// A segment whose length is given instead of measured; a test may change it behind the
// core's back.
class FixedSegment : public TkSegment {
public:
    FixedSegment(TkCore* aCore, double aLengthM) : TkSegment(aCore), length(aLengthM) {}
    double length;

protected:
    double depthLengthAndEnds(RkEndVectors&) const override { return length; }
};

// Hears a radio and runs a change the first time (while the radio broadcasts).
class ChangeOnReceive : public TkRadio {
public:
    std::function<void()> change;

protected:
    void doReceive(TkRadio*) override
    {
        if (auto run = std::exchange(change, nullptr))
            run();
    }
};

} // namespace dvtest
