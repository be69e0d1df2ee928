#pragma once
// The frames of one log format in a list (Tfrm_FrameListDisplay), with Add, Delete,
// Move Up and Move Down, and the binder that keeps the list in step with the
// frame container (TkFrameDimListView). Lengths are listed in millimetres. The list
// is a drag source: a frame dropped on another log format is copied there.
#include "editor/tk_element_list_binder.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkElementListView;
class TkFrameDim;
class TkFrameDimContainer;

// Mirrors a frame container into the rows of a list: name, then length, width and
// block height in millimetres without decimals. Forgets the container when it is
// freed.
class TkFrameDimListView : public TkElementListBinder<TkFrameDim, TkFrameDimContainer> {
public:
    explicit TkFrameDimListView(TkElementListView* aListView);
    ~TkFrameDimListView() override;

    void setFrameDimContainer(TkFrameDimContainer* aContainer);
    TkFrameDimContainer* FrameDimContainer() const { return Container(); }
    // The frame of the selected row, nullptr when none is selected.
    TkFrameDim* SelectedFrameDim() const;
};

class Tfrm_FrameListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_FrameListDisplay(QWidget* parent = nullptr);
    ~Tfrm_FrameListDisplay() override;

    void setFrameDimContainer(TkFrameDimContainer* aContainer);
    TkFrameDimContainer* FrameDimContainer() const;
    TkFrameDim* SelectedFrameDim() const;
    // Enables the actions as the selection and the container stand.
    void updateActions();

    QToolBar* ToolBar1;
    TkElementListView* ListView1;
    QAction* actnFrameAdd;
    QAction* actnFrameDelete;
    QAction* actnFrameMoveUp;
    QAction* actnFrameMoveDown;

    // Wide enough for the four column headings in the default font.
    static constexpr int kWidth = 430;
    // The least widths of the length, width and block-height columns, which keep one
    // width each, widened to their headings where these need more.
    static constexpr int kNumberColumnWidths[3] = {80, 80, 100};

private:
    void actnFrameAddExecute();
    void actnFrameDeleteExecute();
    void actnFrameMoveUpExecute();
    void actnFrameMoveDownExecute();

    std::unique_ptr<TkFrameDimListView> fFrameDimListView;
};
