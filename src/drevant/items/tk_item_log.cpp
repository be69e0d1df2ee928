/*
 * Finds an item's data marker after load in the project's log format, by marker identity first and
 * by template identity second.
 */
#include "drevant/items/tk_item_log.h"

#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"

TkDataMarker* kFindItemDataMarker(TkDVProjectContext* aProject, const TkGUID& aMarkerGUID,
                                  const TkGUID& aTemplateGUID)
{
    // Without a project or log format there is nothing to search.
    TkLogFormat* logFormat = aProject ? aProject->LogFormat() : nullptr;
    if (!logFormat)
        return nullptr;
    TkDataMarker* marker = nullptr;
    if (logFormat->DataMarkerContainer()->FindByIDGUID(aMarkerGUID, marker))
        return marker;
    // Consulted only when no marker has aMarkerGUID.
    TkTemplate* tmpl = nullptr;
    if (logFormat->TemplateContainer()->FindTemplateByGUID(aTemplateGUID, tmpl))
        return tmpl->DataMarker();
    return nullptr;
}
