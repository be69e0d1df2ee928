#include "drevant/drillcore/tk_core.h"

#include "core/files_misc.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/project/tk_dv_project_context.h"
#include "logformat/tk_log_format.h"

#include <algorithm>

TkCore::TkCore(TkDVProjectContext* aProject) : fProject(aProject)
{
    if (fProject && fProject->LogFormat())
        fDataMarkerContainer = fProject->LogFormat()->DataMarkerContainer();
}

TkCore::~TkCore() = default;

void TkCore::registerCoreInterval(TkCoreInterval* aCoreInterval)
{
    if (!aCoreInterval || !fIntervalSet.insert(aCoreInterval).second)
        return;
    fIntervals.push_back(aCoreInterval);
    aCoreInterval->setCoreIdx(static_cast<int>(fIntervals.size()) - 1);
    InsertCoreInterval(aCoreInterval);
}

void TkCore::unregisterCoreInterval(TkCoreInterval* aCoreInterval)
{
    if (fIntervalSet.erase(aCoreInterval) == 0)
        return;
    const auto it = std::find(fIntervals.begin(), fIntervals.end(), aCoreInterval);
    if (it != fIntervals.end())
        fIntervals.erase(it);
}

void TkCore::registerCoreItem(TkCoreItem* aCoreItem)
{
    if (aCoreItem)
        fCoreItems.add(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

void TkCore::unregisterCoreItem(TkCoreItem* aCoreItem)
{
    if (aCoreItem)
        fCoreItems.remove(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

void TkCore::registerImageElement(TkImageElement* aElement)
{
    if (aElement)
        fImageElements.add(aElement, &aElement->registrySlots().core);
}

void TkCore::unregisterImageElement(TkImageElement* aElement)
{
    if (aElement)
        fImageElements.remove(aElement, &aElement->registrySlots().core);
}

bool TkCore::hasCoreItem(const TkCoreItem* aCoreItem) const
{
    return aCoreItem && fCoreItems.contains(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

bool TkCore::hasImageElement(const TkImageElement* aElement) const
{
    return aElement && fImageElements.contains(aElement, &aElement->registrySlots().core);
}

void TkCore::InsertCoreInterval(TkCoreInterval* aCoreInterval)
{
    if (!hasCoreInterval(aCoreInterval))
        return;
    const auto it = std::find(fIntervals.begin(), fIntervals.end(), aCoreInterval);
    fIntervals.erase(it);
    int low = 0;
    int high = static_cast<int>(fIntervals.size()) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (fIntervals[static_cast<std::size_t>(mid)]->CompareTo(aCoreInterval) < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    fIntervals.insert(fIntervals.begin() + low, aCoreInterval);
    for (std::size_t i = static_cast<std::size_t>(low); i < fIntervals.size(); ++i)
        fIntervals[i]->setCoreIdx(static_cast<int>(i));
}

void TkCore::BlockDepthAssignment()
{
    ++fDepthAssignmentBlockCount;
}

void TkCore::UnblockDepthAssignment()
{
    if (fDepthAssignmentBlockCount <= 0) {
        qCritical("Unbalanced depth-assignment unblock: block counter is already zero");
        return;
    }
    --fDepthAssignmentBlockCount;
}

QString TkCore::CurrentUserName() const
{
    if (fProject) {
        const QString name = fProject->CurrentUserName();
        if (!name.isEmpty())
            return name;
    }
    return kGetCurrentWindowsUser();
}
