#pragma once
// The card of one data marker (Tfrm_DataMarkerEdit): its name in the title bar,
// its data type and its colour, with actions that rename it and change its colour.
// The card follows its marker, so a change made elsewhere shows at once.
#include "editor/tk_card.h"

class QAction;
class QLabel;
class QToolBar;
class TkDataMarker;

class Tfrm_DataMarkerEdit : public TkCard {
    Q_OBJECT
public:
    explicit Tfrm_DataMarkerEdit(QWidget* parent = nullptr);

    void setDataMarker(TkDataMarker* aDataMarker);
    TkDataMarker* DataMarker() const;
    // Shows the marker as it stands.
    void syncDataMarker();

    QToolBar* ToolBar1;
    QAction* actnChangeDMName;
    QAction* actnChangeDMColor;
    QLabel* lblDMType;
    QFrame* pnlDataMarkerColor;

    static constexpr int kWidth = 262;
    static constexpr int kHeight = 150;

protected:
    void Refresh() override;

private:
    void actnChangeDMNameExecute();
    void actnChangeDMColorExecute();
};
