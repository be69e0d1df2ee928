/*
 * Builds a fixed About dialog: a read-only text with the program's name, version and purpose above
 * a right-aligned OK button, which is the default button and accepts the dialog.
 */
#include "editor/tfrm_help_about.h"

#include "editor/controls/forms_misc.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_HelpAbout::Tfrm_HelpAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_HelpAbout"));
    setWindowTitle(QStringLiteral("About"));

    // Created without a parent; adding it to the layout below makes the dialog its parent.
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QStringLiteral(
        "Lumavex Quillon version 1.3.0\n"
        "\n"
        "The log-format editor of the Lumavex drill-core photo-logging programs.\n"
        "\n"
        "It edits the log formats that Lumavex Drevant logs with: frames, core diameters, "
        "data markers, templates with their columns, lookup tables and map grids."));

    btnOK = new QPushButton(QStringLiteral("OK"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    auto* buttons = new QHBoxLayout;
    // The stretch pushes OK to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(btnOK);

    auto* main = new QVBoxLayout(this);
    main->addWidget(Memo1, 1);
    main->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &Tfrm_HelpAbout::btnOKClick);
    kSetDefaultButton(this, btnOK);
    resize(420, 280);
    kFitCaption(this);
}

Tfrm_HelpAbout::~Tfrm_HelpAbout() = default;

void Tfrm_HelpAbout::btnOKClick()
{
    accept();
}
