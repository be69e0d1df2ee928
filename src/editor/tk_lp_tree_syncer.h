#pragma once
// The branches of the log-format tree. Each is a radio that listens to the model
// and rewrites its nodes when the model transmits:
//
//   TkLPContainerTreeSyncer   the log-format container: one branch per log format
//   TkLPTreeSyncer            one branch: the log-format node and six category binders
//                             (tk_tree_category_syncer.h)
//
// A binder forgets a model object that goes away (doDisconnect), so a node never
// names a freed object. Branches are matched to their log formats by identity:
// adding a log format adds one branch and leaves every other node as it was
// (expansion, selection).
#include "core/tk_radio.h"
#include "core/tk_simple_sync_list.h"
#include "editor/tk_tree_category_syncer.h"

#include <functional>
#include <memory>

class TkLogFormat;
class TkLogFormatContainer;
class TkTree;
class TkTreeNode;

// The branch of one log format: its node (caption the log format's name, or "No
// log format assigned") and under it Frames, Cores, Data Markers, Templates,
// Lookup Tables and Map Grids.
class TkLPTreeSyncer : public TkRadio {
public:
    explicit TkLPTreeSyncer(TkTree* aTree);
    ~TkLPTreeSyncer() override;

    void setLogFormat(TkLogFormat* aLogFormat);
    TkLogFormat* LogFormat() const { return fLogFormat; }
    void setNodeCaption();

    TkTreeNode* TreeNode() const { return fTreeNode; }
    TkTreeFrameSyncer* FrameDimSyncer() const { return fFrameDimSyncer.get(); }
    TkTreeCoreDiamSyncer* CoreDiamSyncer() const { return fCoreDiamSyncer.get(); }
    TkTreeDataMarkerSyncer* DataMarkerSyncer() const { return fDataMarkerSyncer.get(); }
    TkTreeTemplateSyncer* TemplateSyncer() const { return fTemplateSyncer.get(); }
    TkTreeLookupTableSyncer* LookupTableSyncer() const { return fLookupTableSyncer.get(); }
    TkTreeMapGridSyncer* MapGridSyncer() const { return fMapGridSyncer.get(); }

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    TkTree* fTree;
    TkTreeNode* fTreeNode;
    std::unique_ptr<TkTreeMapGridSyncer> fMapGridSyncer;
    std::unique_ptr<TkTreeFrameSyncer> fFrameDimSyncer;
    std::unique_ptr<TkTreeCoreDiamSyncer> fCoreDiamSyncer;
    std::unique_ptr<TkTreeDataMarkerSyncer> fDataMarkerSyncer;
    std::unique_ptr<TkTreeTemplateSyncer> fTemplateSyncer;
    std::unique_ptr<TkTreeLookupTableSyncer> fLookupTableSyncer;
    TkLogFormat* fLogFormat = nullptr;
};

// One branch per log format of the container, in container order.
class TkLPContainerTreeSyncer : public TkRadio {
public:
    explicit TkLPContainerTreeSyncer(TkTree* aTree);
    ~TkLPContainerTreeSyncer() override;

    void setLPContainer(TkLogFormatContainer* aLPContainer);
    TkLogFormatContainer* LPContainer() const { return fLPContainer; }

    // The branch of a log format, nullptr when it has none.
    TkLPTreeSyncer* BranchOf(const TkLogFormat* aLogFormat) const;
    int BranchCount() const;

    // Fired after every synchronisation (the tree shows the container as it stands).
    std::function<void()> OnAfterSync;

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void onSyncMakeCopy(TkLogFormat* aOriginal, TkLPTreeSyncer*& aCopy);
    void onAfterSync();

    TkLogFormatContainer* fLPContainer = nullptr;
    TkTree* fTree;
    std::unique_ptr<TkSimpleSyncList<TkLogFormat, TkLPTreeSyncer>> fSyncList;
};
