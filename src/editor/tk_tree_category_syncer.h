#pragma once
// The binders of the category nodes of the log-format tree. Each is a radio that
// listens to one container of a log format and rewrites its node's caption (and,
// for the templates, its children and their order) when the container transmits:
//
//   TkTreeFrameSyncer ...     one category node: "Frames (3)" and so on
//   TkTreeTemplateSyncer      the Templates node and one child node per template
//
// A binder forgets a container that goes away (doDisconnect), so a node never
// names a freed object. Template nodes are matched to their templates by identity,
// so a change leaves every other node as it was (expansion, selection).
// The branches of the log formats that hold these nodes: tk_lp_tree_syncer.h.
#include "core/tk_radio.h"
#include "core/tk_simple_sync_list.h"

#include <QString>

#include <memory>
#include <vector>

class TkCoreDiamContainer;
class TkDataMarkerContainer;
class TkFrameDimContainer;
class TkLookupTableContainer;
class TkMapGridContainer;
class TkTemplate;
class TkTemplateContainer;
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

// Puts the children of aParent into the order of aOrder (the nodes as a sync list
// holds them, in model order); a parent whose children are in order is left alone.
void kSortChildrenLike(TkTreeNode* aParent, const std::vector<TkTreeNode*>& aOrder);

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
