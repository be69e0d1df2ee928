/*
 * Looks up an interval's data marker, falling back to its template's marker, then sets the
 * interval's image from the project.
 */
#include "drevant/drillcore/tk_core_interval_log.h"

#include "drevant/drillcore/tk_core_interval.h"
#include "logformat/tk_log_format.h"

void kHookupCoreInterval(TkDVProjectContext* aProject, TkCoreInterval* aInterval)
{
    TkDataMarker* marker = nullptr;
    TkLogFormat* logFormat = aProject ? aProject->LogFormat() : nullptr;
    // Without a log format, the marker stays null and the interval keeps its current marker.
    if (logFormat &&
        !logFormat->DataMarkerContainer()->FindByIDGUID(aInterval->DataMarkerIDGUID(), marker)) {
        TkTemplate* tmpl = nullptr;
        if (logFormat->TemplateContainer()->FindTemplateByGUID(aInterval->TemplateIDGUID(), tmpl))
            marker = tmpl->DataMarker();
    }
    // An image the project cannot find, or a missing project, sets a null image.
    TkImage* image = aProject ? aProject->FindImage(aInterval->ImageIDGUID()) : nullptr;
    aInterval->setImage(image);
    if (marker)
        aInterval->setDataMarker(marker);
}
