#pragma once
// The bulk changes every log of the project makes the same way, whatever it holds (items on
// segments, core intervals, free items): merging another project's objects by identity,
// re-keying the objects of a data marker, and removing objects. Each runs in one savepoint
// of the project's database and records what it changes, so that when it fails, or any
// change it belongs to, memory goes back with the file (tk_outer_savepoint.h).
//
// A log keeps its objects as an owning list of T, a persistent object with DataMarker(),
// setDataMarker(), DataMarkerIDGUID() and SaveToDB().
#include "drevant/base/tk_outer_savepoint.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_owning_list.h"

#include <QByteArray>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Takes the items at aIndexes out of aItems in one pass, keeping the order of the rest, then
// frees them last to first.
template <typename T>
void kTakeOutAndFree(std::vector<std::unique_ptr<T>>& aItems, const std::vector<int>& aIndexes)
{
    std::vector<char> drop(aItems.size(), 0);
    for (int index : aIndexes)
        drop[static_cast<std::size_t>(index)] = 1;
    std::vector<std::unique_ptr<T>> removed;
    std::vector<std::unique_ptr<T>> kept;
    kept.reserve(aItems.size());
    for (std::size_t i = 0; i < aItems.size(); ++i)
        (drop[i] ? removed : kept).push_back(std::move(aItems[i]));
    aItems.swap(kept);
    while (!removed.empty())
        removed.pop_back();
}

// The indexes in aItems of the items named in aNamed, each once, in the order named; items not
// in aItems are left out. Resolved before anything is freed.
template <typename T>
std::vector<int> kIndexesOfItems(const std::vector<std::unique_ptr<T>>& aItems,
                                 const std::vector<T*>& aNamed)
{
    std::vector<int> indexes;
    if (aNamed.size() <= 8) {
        // A few items, as a single removal names: no table of the whole list.
        for (const T* item : aNamed) {
            const auto it = std::find_if(aItems.begin(), aItems.end(),
                                         [item](const auto& aItem) { return aItem.get() == item; });
            const int index = static_cast<int>(it - aItems.begin());
            if (it != aItems.end() &&
                std::find(indexes.begin(), indexes.end(), index) == indexes.end())
                indexes.push_back(index);
        }
        return indexes;
    }
    std::unordered_map<const T*, int> indexOf;
    indexOf.reserve(aItems.size());
    for (std::size_t i = 0; i < aItems.size(); ++i)
        indexOf.emplace(aItems[i].get(), static_cast<int>(i));
    std::unordered_set<int> seen;
    for (const T* item : aNamed) {
        const auto it = indexOf.find(item);
        if (it != indexOf.end() && seen.insert(it->second).second)
            indexes.push_back(it->second);
    }
    return indexes;
}

// Takes the items at aIndexes out of aItems in one pass, keeping the order of the rest, then
// frees them in the order of aIndexes.
template <typename T>
void kTakeOutAndFreeInOrder(std::vector<std::unique_ptr<T>>& aItems,
                            const std::vector<int>& aIndexes)
{
    std::vector<std::unique_ptr<T>> removed;
    removed.reserve(aIndexes.size());
    for (int index : aIndexes)
        removed.push_back(std::move(aItems[static_cast<std::size_t>(index)]));
    std::vector<std::unique_ptr<T>> kept;
    kept.reserve(aItems.size() - removed.size());
    for (auto& item : aItems)
        if (item)
            kept.push_back(std::move(item));
    aItems.swap(kept);
    for (auto& item : removed)
        item.reset();
}

// Puts aItem back as the record aRecord holds it (the identities of its parts as they were)
// and links it again (aLink) as a load does. A load reads a record with nothing linked: reading
// the record lets go of the element's data marker (the link then finds the one the record
// names, if any), and an item is off any segment while its record is read (a point item keeps
// to the segment it has when its position is read, and a change may have moved it to another).
template <typename T, typename Link>
void kRestoreFromRecord(T* aItem, const QByteArray& aRecord, const Link& aLink)
{
    if constexpr (requires { aItem->takeOffSegments(); })
        aItem->takeOffSegments();
    aItem->RestoreFromBytes(aRecord);
    aLink(aItem);
}

// The records of aObjects as they are now, and a step that puts each back (kRestoreFromRecord
// with aLink), in this order; each also when one before it failed (the first error is raised
// after the last).
template <typename T, typename Link>
std::function<void()> kRecordsToRestore(const std::vector<T*>& aObjects, Link aLink)
{
    auto records = std::make_shared<std::vector<std::pair<T*, QByteArray>>>();
    records->reserve(aObjects.size());
    for (T* object : aObjects)
        records->emplace_back(object, object->SaveToBytes());
    return [records, aLink]() {
        kRunEach(*records, [&aLink](const std::pair<T*, QByteArray>& aRecord) {
            kRestoreFromRecord(aRecord.first, aRecord.second, aLink);
        });
    };
}

// Takes out again, when the change fails, every object the change adds to a list from here
// on: aList() gives the list's objects, aRemove(object) takes one out and frees it.
template <typename List, typename Remove>
void kUndoAdditions(TkDatabase* aDB, List aList, Remove aRemove)
{
    auto before = std::make_shared<std::unordered_set<const void*>>();
    for (const auto* object : aList())
        before->insert(object);
    kUndoOnRollback(aDB, [before, aList, aRemove]() {
        kRunEach(aList(), [&](auto* aObject) {
            if (!before->count(aObject))
                aRemove(aObject);
        });
    });
}

// Copies each object of aSources into the object of aItems with the same identity (the first
// of repeated ones), or into a new one appended by aAdd, links it (aLink) and saves it. When the
// change fails, memory goes back: the objects it overwrote take back the records they had,
// newest first, each linked again (aRelink), and then aTakeOut(added) takes the new objects
// (in the order added; none, maybe) out of the list and frees them. Every record is put back and
// aTakeOut runs whatever one of them raises; the first error is raised after the last.
template <typename T, typename Add, typename Link, typename Relink, typename TakeOut>
void kMergeByIdentity(TkDatabase* aDB, const std::vector<std::unique_ptr<T>>& aItems,
                      const std::vector<T*>& aSources, Add aAdd, Link aLink, Relink aRelink,
                      TakeOut aTakeOut)
{
    std::unordered_map<TkGUID, T*, TkGUIDHash> byGUID;
    byGUID.reserve(aItems.size());
    for (auto it = aItems.rbegin(); it != aItems.rend(); ++it)
        byGUID[(*it)->IDGUID()] = it->get();
    kRunInSavepoint(aDB, [&]() {
        // An object overwritten twice is there twice, oldest first.
        auto added = std::make_shared<std::vector<T*>>();
        auto former = std::make_shared<std::vector<std::pair<T*, QByteArray>>>();
        kUndoOnRollback(aDB, [added, former, aRelink, aTakeOut]() {
            kRunEachStep(
                [&]() {
                    kRunEach(
                        std::vector<std::pair<T*, QByteArray>>(former->rbegin(), former->rend()),
                        [&aRelink](const std::pair<T*, QByteArray>& aRecord) {
                            kRestoreFromRecord(aRecord.first, aRecord.second, aRelink);
                        });
                },
                [&]() { aTakeOut(*added); });
        });
        for (T* source : aSources) {
            T*& target = byGUID[source->IDGUID()];
            if (!target) {
                target = aAdd();
                added->push_back(target);
            } else {
                former->emplace_back(target, target->SaveToBytes());
                // The record is read as a load reads it, off any segment: a point item keeps to
                // the segment it has when its position is read, and would be cut short to the
                // one it lay on here rather than the one the record names.
                if constexpr (requires { target->takeOffSegments(); })
                    target->takeOffSegments();
            }
            source->CopyTo(target, false);
            aLink(target);
            target->SaveToDB(aDB);
        }
    });
}

// Gives each object of aItems whose data marker is aDataMarker the stored marker identity
// aNewIDGUID (aRekey) and saves it. Where the marker carries aNewIDGUID already (the project
// gives the marker its new identity first), the objects linked to no marker whose stored
// identity is aNewIDGUID (merged while the project had no marker of it) are linked to it, as a
// load of the file links them; their rows name it already. When the change fails, each object
// takes its former identity back, and those linked here their lack of a marker.
template <typename T, typename Rekey>
void kRekeyDataMarker(TkDatabase* aDB, const std::vector<std::unique_ptr<T>>& aItems,
                      TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID, Rekey aRekey)
{
    const bool linkNaming = aDataMarker && aDataMarker->IDGUID() == aNewIDGUID;
    kRunInSavepoint(aDB, [&]() {
        auto former = std::make_shared<std::vector<std::pair<T*, TkGUID>>>();
        auto linked = std::make_shared<std::vector<T*>>();
        kUndoOnRollback(aDB, [former, linked, aRekey, aNewIDGUID]() {
            kRunEachStep(
                [&]() {
                    kRunEach(*linked, [&](T* aItem) {
                        aItem->setDataMarker(nullptr);
                        aRekey(aItem, aNewIDGUID);
                    });
                },
                [&]() {
                    kRunEach(std::vector<std::pair<T*, TkGUID>>(former->rbegin(), former->rend()),
                             [&aRekey](const std::pair<T*, TkGUID>& aFormer) {
                                 aRekey(aFormer.first, aFormer.second);
                             });
                });
        });
        std::vector<T*> naming;
        for (const auto& item : aItems) {
            if (item->DataMarker() == aDataMarker) {
                former->emplace_back(item.get(), item->DataMarkerIDGUID());
                aRekey(item.get(), aNewIDGUID);
                item->SaveToDB(aDB);
            } else if (linkNaming && !item->DataMarker() &&
                       item->DataMarkerIDGUID() == aNewIDGUID) {
                naming.push_back(item.get());
            }
        }
        // Each link is broadcast: an object a listener freed meanwhile is passed over.
        kForEachLive(std::move(naming), [&](T* aItem) {
            linked->push_back(aItem);
            aItem->setDataMarker(aDataMarker);
        });
    });
}

// Marks the rows of aItems removed (aMark for each, in order); aFree(aItems) frees them once
// the outermost change running on the database has committed, at once when this is it. When
// any of these changes fails nothing is freed: the rows are back in the file, the objects stay.
template <typename T, typename Mark, typename Free>
void kRemoveAfterCommit(TkDatabase* aDB, std::vector<T*> aItems, Mark aMark, Free aFree)
{
    kRunInSavepoint(aDB, [&]() {
        for (T* item : aItems)
            aMark(item);
        kFreeAfterCommit(aDB, [items = std::move(aItems), aFree]() { aFree(items); });
    });
}
