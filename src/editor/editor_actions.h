#pragma once
// What the element editors' tool bars share: their pictures (drawn in code), their
// actions, whose handlers never let an exception into the event loop, and the
// confirmation question before a deletion.
#include "editor/editor_icons.h"

#include <QIcon>
#include <QString>

#include <functional>

class QAction;
class QObject;
class QToolBar;
class QWidget;

// An action with a caption, a hint and a picture whose handler runs guarded
// (kRunGuarded): an error reaches the exception report, not the event loop.
QAction* kMakeAction(QObject* aParent, const QString& aCaption, const QString& aHint,
                     TkEditorIcon aIcon, std::function<void()> aExecute);

// A tool bar of the element editors: buttons of aButtonSize pixels with 32 x 32
// pictures, captions under the pictures when aCaptions is set.
QToolBar* kMakeToolBar(QWidget* aParent, int aButtonWidth, int aButtonHeight, bool aCaptions);

// "Delete selected <what>?" as a Yes/No question with No the default; true for Yes.
bool kConfirmDelete(const QString& aWhat, QWidget* aParent);
