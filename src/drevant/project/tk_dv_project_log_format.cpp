// Giving a project another log format: its items re-keyed by template identity.
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"

#include <utility>
#include <vector>

void TkDVProject::CopyLogFormat(const TkLogFormat* aLogFormat)
{
    if (!aLogFormat)
        return;
    BlockTransmit([&]() {
        TransmitBlock logFormatBlock(*fLogFormat);
        // Nothing reaches the database meanwhile: the change is written by the next save as
        // a whole, so a failure part-way never leaves the file half re-keyed.
        const auto inMemory = memoryOnly();

        // The pairs are gathered first: re-keying a marker must not change which templates
        // are looked at.
        std::vector<std::pair<TkDataMarker*, TkGUID>> rekeys;
        for (const TkTemplate* own : fLogFormat->TemplateContainer()->Templates()) {
            TkTemplate* other = nullptr;
            if (own->DataMarker() &&
                aLogFormat->TemplateContainer()->FindTemplateByGUID(own->IDGUID(), other) &&
                other->DataMarker())
                rekeys.emplace_back(own->DataMarker(), other->DataMarker()->IDGUID());
        }
        for (const auto& [marker, identity] : rekeys)
            changeDataMarkerIDGUID(marker, identity);

        aLogFormat->CopyTo(fLogFormat.get(), false);
        // Through the record stream, every item links again to the markers and templates of
        // the new copy, and the core is worked out again.
        Clone(this);
    });
}
