#include "drevant/base/tk_dv_project_context.h"

#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/images/tk_image_container.h"

TkImage* TkDVProjectContext::FindImage(const TkGUID& aGUID) const
{
    TkImage* image = nullptr;
    if (ImageContainer())
        ImageContainer()->FindImageByGUID(aGUID, image);
    return image;
}

TkSegment* TkDVProjectContext::FindSegment(const TkGUID& aGUID) const
{
    TkSegment* segment = nullptr;
    if (SegmentLog())
        SegmentLog()->FindSegmentByGUID(aGUID, segment);
    return segment;
}
