#pragma once
// The binders that keep the log-format tree in step with the model. Each is a
// radio that listens to one container or object and rewrites its tree node's
// caption, children and order when the model transmits:
//
//   TkLPContainerTreeSyncer   the log-format container: one branch per log format
//   TkLPTreeSyncer            one branch: the log-format node and six category binders
//   TkTreeFrameSyncer ...     one category node: "Frames (3)" and so on
//   TkTreeTemplateSyncer      the Templates node and one child node per template
//
// A binder forgets a model object that goes away (doDisconnect), so a node never
// names a freed object. Branches and template nodes are matched to their model
// objects by identity: adding a log format adds one branch and leaves every other
// node as it was (expansion, selection).
#include "core/tk_radio.h"
#include "core/tk_simple_sync_list.h"

#include <QString>

#include <memory>

class TkCoreDiamContainer;
class TkDataMarkerContainer;
class TkFrameDimContainer;
class TkLogFormat;
class TkLogFormatContainer;
class TkLookupTableContainer;
class TkMapGridContainer;
class TkTemplate;
class TkTemplateContainer;
class TkTree;
class TkTreeNode;

// Image indexes of the log-format tree (see kLogFormatTreeImages).
enum TkLogFormatTreeImage {
    kImageLogFormat = 0,
    kImageFrames = 1,
    kImageCores = 2,
    kImageDataMarkers = 3,
    kImageTemplates = 4,
    kImageLookupTables = 5,
    kImageMapGrids = 6,
    kImageTemplate = 7,
};

// One category node under a log-format node: the caption word followed by the
// container's number of items in parentheses, or the bare word without container.
class TkTreeCategorySyncer : public TkRadio {
public:
    ~TkTreeCategorySyncer() override;

    TkTreeNode* TreeNode() const { return fTreeNode; }
    TkTreeNode* ParentNode() const { return fParentNode; }
    QString CaptionWord() const { return fCaptionWord; }
    void setCaption();

protected:
    // Adds the category node under aParentNode, collapsed, with the bare word.
    TkTreeCategorySyncer(TkTreeNode* aParentNode, const QString& aCaptionWord, int aImageIndex);

    // With the own transmission blocked: leaves the old container, follows the new
    // one, makes it the node's object and re-captions; then transmits. An unchanged
    // value is set again.
    void bindContainer(TkRadio* aContainer);
    TkRadio* Container() const { return fContainer; }
    // The number of items of the bound container (called only while one is bound).
    virtual int itemCount() const = 0;
    // Called after bindContainer has followed the new container, before the caption.
    virtual void doContainerBound() {}

    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    TkTreeNode* fParentNode;
    TkTreeNode* fTreeNode;
    QString fCaptionWord;
    TkRadio* fContainer = nullptr;
};

class TkTreeFrameSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeFrameSyncer(TkTreeNode* aParentNode);
    void setFrameDimContainer(TkFrameDimContainer* aValue);
    TkFrameDimContainer* FrameDimContainer() const;

protected:
    int itemCount() const override;
};

class TkTreeCoreDiamSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeCoreDiamSyncer(TkTreeNode* aParentNode);
    void setCoreDiamContainer(TkCoreDiamContainer* aValue);
    TkCoreDiamContainer* CoreDiamContainer() const;

protected:
    int itemCount() const override;
};

class TkTreeDataMarkerSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeDataMarkerSyncer(TkTreeNode* aParentNode);
    void setDMContainer(TkDataMarkerContainer* aValue);
    TkDataMarkerContainer* DMContainer() const;

protected:
    int itemCount() const override;
};

class TkTreeLookupTableSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeLookupTableSyncer(TkTreeNode* aParentNode);
    void setLTContainer(TkLookupTableContainer* aValue);
    TkLookupTableContainer* LTContainer() const;

protected:
    int itemCount() const override;
};

class TkTreeMapGridSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeMapGridSyncer(TkTreeNode* aParentNode);
    void setMapGridContainer(TkMapGridContainer* aValue);
    TkMapGridContainer* MapGridContainer() const;

protected:
    int itemCount() const override;
};

// The Templates node with one child per template, in container order, each
// captioned with its template's name and following its renames.
class TkTreeTemplateSyncer : public TkTreeCategorySyncer {
public:
    explicit TkTreeTemplateSyncer(TkTreeNode* aParentNode);
    ~TkTreeTemplateSyncer() override;

    void setTemplateContainer(TkTemplateContainer* aValue);
    TkTemplateContainer* TemplateContainer() const;
    // The node of a template, nullptr when it has none.
    TkTreeNode* NodeOf(const TkTemplate* aTemplate) const;
    void setNodeCaption(TkTemplate* aTemplate);

protected:
    int itemCount() const override;
    void doContainerBound() override;
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void onSyncMakeCopy(TkTemplate* aOriginal, TkTreeNode*& aCopy);
    void onBeforeDeleteCopy(TkTreeNode* aCopy);
    void onAfterSync();

    std::unique_ptr<TkSimpleSyncList<TkTemplate, TkTreeNode>> fSyncList;
};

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
