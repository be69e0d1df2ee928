#pragma once
// What the images, their elements, the core and the item logs need of the project that owns
// them: its database and identity, its log format, its core, image container and logs, and
// the name of the person logging. The project implements it; tests implement it with
// small stand-ins.
#include "core/guid.h"

#include <QString>

#include <functional>
#include <vector>

class TkCore;
class TkCoreBlockLog;
class TkDatabase;
class TkFreeItemLog;
class TkImage;
class TkImageContainer;
class TkLogFormat;
class TkSegment;
class TkSegmentItem;
class TkSegmentLog;
class TkSpacerLog;

class TkDVProjectContext {
public:
    virtual ~TkDVProjectContext() = default;

    // The logs of the items logged on segments and the path surveys; nullptr where a project
    // has none.
    virtual class TkStructureLog* StructureLog() const { return nullptr; }
    virtual class TkPointItemLog* PointItemLog() const { return nullptr; }
    virtual class TkContIntervalEndPointLog* ContIntervalLog() const { return nullptr; }
    virtual class TkDiscreteIntervalLog* DiscIntervalLog() const { return nullptr; }
    virtual class TkPathSurveyContainer* PathSurveyContainer() const { return nullptr; }

    // The project's database; it may be closed (saves then do nothing).
    virtual TkDatabase* Database() const = 0;
    // The project's identity, the ProjectID of its rows.
    virtual TkGUID ProjectIDGUID() const = 0;
    virtual TkLogFormat* LogFormat() const = 0;
    virtual TkCore* Core() const = 0;
    virtual TkImageContainer* ImageContainer() const = 0;
    virtual TkFreeItemLog* FreeItemLog() const = 0;
    // The logs of the core; nullptr where a project has none.
    virtual TkSegmentLog* SegmentLog() const { return nullptr; }
    virtual TkCoreBlockLog* CoreBlockLog() const { return nullptr; }
    virtual TkSpacerLog* SpacerLog() const { return nullptr; }
    // The name stamped on created and changed elements; empty when none is known.
    virtual QString CurrentUserName() const = 0;
    // Removes the items that lie on aImage from every log of the project, each log marking
    // its rows removed: free items, point items, continuous-interval end points, structures,
    // discrete intervals, segments, core blocks, spacers.
    virtual void RemoveItemsFromImage(TkImage* aImage) = 0;
    // Removes the items logged on aSegment from every item log (point items, structures,
    // continuous-interval end points, discrete intervals), each log marking its rows removed.
    virtual void RemoveItemsFromSegment(TkSegment* /*aSegment*/) {}
    // The same for the items logged on any of aSegments: a project removes them from each log
    // in one pass over it.
    virtual void RemoveItemsFromSegments(const std::vector<TkSegment*>& aSegments)
    {
        for (TkSegment* segment : aSegments)
            RemoveItemsFromSegment(segment);
    }

    // The image or segment of that identity, nullptr when there is none. Item hook-ups ask
    // here; a project answers from an index it builds once per load, others search the lists
    // (project/tk_dv_project_context.cpp, above the folders whose lists it searches).
    virtual TkImage* FindImage(const TkGUID& aGUID) const;
    virtual TkSegment* FindSegment(const TkGUID& aGUID) const;

    // What a change that moves segment items from one segment to another (a cut, a join)
    // writes and puts back. An item is held by its own row and record, the point of a
    // discrete interval by its interval's. SaveSegmentItems saves each row that holds one of
    // aItems once, in the order given, a discrete interval with its points put in order first
    // (as a load puts them). SegmentItemsToRestore gives the records of those rows
    // as they are now, and a step that puts each back and links it again as a load does
    // (its log's hook-up; an item of no log of the project takes back its segment by
    // identity), in the order a load reads them.
    void SaveSegmentItems(const std::vector<TkSegmentItem*>& aItems) const;
    std::function<void()> SegmentItemsToRestore(const std::vector<TkSegmentItem*>& aItems) const;
    // Of the discrete intervals whose points are among aItems, those whose points the change
    // left out of core order (it moved a segment under them) have them exchanged, as a load
    // exchanges them, and are saved.
    void SaveIntervalsPutInOrder(const std::vector<TkSegmentItem*>& aItems) const;
    // What a load does to put the model in order, done in memory to what changes that write
    // nothing left out of it (segment ends, tray dividers or the photographs' order moved):
    // segments running backwards are turned round, then discrete intervals whose points no
    // longer follow core order have them exchanged. The core's calculation begins with it, so
    // that it orders and numbers what a load of the saved file would.
    void PutInOrderAsALoadDoes() const;
};
