#pragma once
// The card of one template in the template list (Tfrm_TemplateEditSmall): its name
// in the title bar, its data marker's colour, name and data type, and an action
// that renames the template. The card follows the template and its marker, so a
// rename or a new colour shows at once, wherever it was made.
#include "editor/tk_card.h"

class QAction;
class QLabel;
class QToolBar;
class TkDataMarker;
class TkElidedLabel;
class TkTemplate;

class Tfrm_TemplateEditSmall : public TkCard {
    Q_OBJECT
public:
    explicit Tfrm_TemplateEditSmall(QWidget* parent = nullptr);

    void setTemplate(TkTemplate* aTemplate);
    TkTemplate* Template() const;
    // The data marker shown, nullptr when the template has none (or it was freed).
    TkDataMarker* DataMarker() const { return fDataMarker.get(); }
    // The colour the marker panel shows.
    QColor MarkerColorShown() const;

    QToolBar* ToolBar1;
    QAction* actnTemplateRename;
    QFrame* pnlDataMarkerColor;
    // The marker's name on at most two lines, shortened beyond them.
    TkElidedLabel* lblDataMarkerName;
    QLabel* lblDataMarkerType;

    static constexpr int kWidth = 226;
    static constexpr int kHeight = 157;

protected:
    void Refresh() override;
    void Release() override;

private:
    void showDataMarker();
    void actnTemplateRenameExecute();

    TkObservedPtr<TkDataMarker> fDataMarker;
};
