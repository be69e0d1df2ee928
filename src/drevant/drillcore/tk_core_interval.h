#pragma once
// A core interval: an image element that occupies a stretch of the core (segments, spacers
// and core blocks). It registers with the core when it is made and keeps its place in the
// core's interval list (CoreIdx); the core gives it a standard and a stacked depth interval.
#include "drevant/images/tk_image_element.h"

class TkCoreInterval : public TkImageElement {
public:
    static constexpr quint32 CURRENT_VERSION = 2;

    // What the depth passes, the RQD passes and the statistics do with an interval.
    enum class TkIntervalKind { ikOther, ikSegment, ikSpacer, ikCoreBlock };

    // A stretch of core in metres.
    struct RkInterval {
        double fStartDepthM = 0.0;
        double fEndDepthM = 0.0;

        void setStartDepthM(double aDepthM) { fStartDepthM = aDepthM; }
        void setEndDepthM(double aDepthM) { fEndDepthM = aDepthM; }
        // The depth of the point aOffsetM metres along the interval.
        double DepthOf(double aOffsetM) const { return fStartDepthM + aOffsetM; }
        double AdvanceM() const { return fEndDepthM - fStartDepthM; }
    };

    // Registers with aCore (registerCoreInterval).
    explicit TkCoreInterval(TkCore* aCore);
    ~TkCoreInterval() override;
    TkCoreInterval* asCoreInterval() final { return this; }

    int CoreIdx() const { return fCoreIdx; }
    void setCoreIdx(int aCoreIdx) { fCoreIdx = aCoreIdx; }
    const RkInterval& StdDepthInterval() const { return fStdDepthInterval; }
    RkInterval& StdDepthInterval() { return fStdDepthInterval; }
    const RkInterval& StackedDepthInterval() const { return fStackedDepthInterval; }
    RkInterval& StackedDepthInterval() { return fStackedDepthInterval; }

    // Core order, negative when this interval comes first: by image position in the
    // container, then by tray position, then by identity; intervals without an image after
    // those with one, in their previous order.
    int CompareTo(const TkCoreInterval* aCoreInterval) const;

    virtual TkIntervalKind IntervalKind() const { return TkIntervalKind::ikOther; }
    // The length the depth passes and the statistics count for the interval: always finite,
    // never raising; 0 where no length can be had.
    virtual double DepthLengthM() const { return 0.0; }

protected:
    // Tells the core that DepthLengthM, or what the statistics read of the interval, may now
    // answer differently: it drops what it holds for a full calculation.
    void factsMayHaveChanged();
    // The image element's version word (absent in version 1), then its body.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    int fCoreIdx = -1;
    RkInterval fStdDepthInterval;
    RkInterval fStackedDepthInterval;
};
