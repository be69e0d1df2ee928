/*
 * Extends the test project with four item logs that it owns, creating them after the base project
 * and releasing them before it. Removing a segment passes the removal on to each log once the base
 * project has handled it. The marker helper adds a data marker to the project's container.
 * CommitCounter registers an SQLite commit hook on the database's connection and counts through it
 * until it is destroyed.
 */
#pragma once
// A test project that also holds the logs of structures, point items, continuous-interval
// end points and discrete intervals, and a counter of the commits of its database.
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_segment_access.h"
#include "drevant/items/tk_structure.h"
#include "dv_test_project.h"

#include <sqlite3.h>

namespace dvtest {

class ItemsProject : public TestProject {
public:
    explicit ItemsProject(const QString& aFolder, bool aOpen = true)
        : TestProject(aFolder, aOpen)
    {
        fStructures = std::make_unique<TkStructureLog>(this);
        fPointItems = std::make_unique<TkPointItemLog>(this);
        fEndPoints = std::make_unique<TkContIntervalEndPointLog>(this);
        fIntervals = std::make_unique<TkDiscreteIntervalLog>(this);
    }
    // Releases the logs in the reverse of their creation, while the base project still exists.
    ~ItemsProject() override
    {
        fIntervals.reset();
        fEndPoints.reset();
        fPointItems.reset();
        fStructures.reset();
    }

    TkStructureLog* StructureLog() const override { return fStructures.get(); }
    TkPointItemLog* PointItemLog() const override { return fPointItems.get(); }
    TkContIntervalEndPointLog* ContIntervalLog() const override { return fEndPoints.get(); }
    TkDiscreteIntervalLog* DiscIntervalLog() const override { return fIntervals.get(); }

    void RemoveItemsFromSegment(TkSegment* aSegment) override
    {
        TestProject::RemoveItemsFromSegment(aSegment);
        // Each log is handed the segment as an interval, after the base class has removed its own
        // items.
        TkCoreInterval* interval = kseg::asInterval(aSegment);
        fStructures->RemoveItemsFromSegment(interval);
        fPointItems->RemoveItemsFromSegment(interval);
        fEndPoints->RemoveItemsFromSegment(interval);
        fIntervals->RemoveItemsFromSegment(interval);
    }

    TkDataMarker* marker(TkDataMarker::TkDataType aType, const QString& aName = QString())
    {
        // An empty name becomes "m" followed by the type's number, so type 4 gives "m4".
        return LogFormat()->DataMarkerContainer()->AddDataMarker(
            aName.isEmpty() ? QStringLiteral("m%1").arg(aType) : aName, aType);
    }

private:
    std::unique_ptr<TkStructureLog> fStructures;
    std::unique_ptr<TkPointItemLog> fPointItems;
    std::unique_ptr<TkContIntervalEndPointLog> fEndPoints;
    std::unique_ptr<TkDiscreteIntervalLog> fIntervals;
};

// Counts the commits of one connection while it lives.
class CommitCounter {
public:
    explicit CommitCounter(TkDatabase& aDB) : fHandle(aDB.SQLiteDB().handle())
    {
        // SQLite keeps one commit hook per connection, so this replaces any earlier hook; the
        // destructor clears it, and copying is deleted so that only one object clears it.
        sqlite3_commit_hook(fHandle, &CommitCounter::hook, this);
    }
    ~CommitCounter() { sqlite3_commit_hook(fHandle, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    int commits = 0;

private:
    static int hook(void* aSelf)
    {
        ++static_cast<CommitCounter*>(aSelf)->commits;
        // Returning zero lets the commit go ahead; a non-zero value would turn it into a rollback.
        return 0;
    }
    sqlite3* fHandle;
};

} // namespace dvtest
