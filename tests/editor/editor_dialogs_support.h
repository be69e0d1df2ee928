#pragma once
// Every dialog the editor builds, each with the button Enter presses in it (the
// default its form names, or the accept button (OK) where it names none) and its
// Cancel button, which takes Enter only while it has the focus.
#include "editor/controls/archive_progress_dialog.h"
#include "editor/tfrm_change_log_format.h"
#include "editor/tfrm_data_marker_add.h"
#include "editor/tfrm_export_log_formats.h"
#include "editor/tfrm_frame_add.h"
#include "editor/tfrm_help_about.h"
#include "editor/tfrm_jcl_exception.h"
#include "editor/tfrm_log_format_merge.h"
#include "editor/tfrm_map_grid_change_angle.h"
#include "editor/tfrm_map_grid_change_origin.h"
#include "editor/tfrm_splash_screen.h"
#include "editor/tfrm_template_add.h"
#include "editor/tfrm_template_col_assign_l_table.h"
#include "editor/tfrm_template_column_add.h"

#include <QDialog>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

namespace edtest {

struct EditorDialog {
    std::function<std::unique_ptr<QDialog>()> make;
    // The button Enter presses, nullptr for a dialog without one.
    std::function<QPushButton*(QDialog*)> defaultButton;
    // The Cancel button, nullptr for a dialog without one.
    std::function<QPushButton*(QDialog*)> cancelButton;
};

template <typename D>
EditorDialog editorDialog(QPushButton* D::*aDefault, QPushButton* D::*aCancel = nullptr)
{
    return {[] { return std::make_unique<D>(); },
            [aDefault](QDialog* aDialog) { return static_cast<D*>(aDialog)->*aDefault; },
            [aCancel](QDialog* aDialog) {
                return aCancel ? static_cast<D*>(aDialog)->*aCancel : nullptr;
            }};
}

template <typename D> EditorDialog editorDialogWithoutDefault()
{
    const auto none = [](QDialog*) -> QPushButton* { return nullptr; };
    return {[] { return std::make_unique<D>(); }, none, none};
}

inline std::vector<EditorDialog> editorDialogs()
{
    return {
        editorDialog(&Tfrm_FrameAdd::btnOK, &Tfrm_FrameAdd::btnCancel),
        editorDialog(&Tfrm_DataMarkerAdd::btnOK, &Tfrm_DataMarkerAdd::btnCancel),
        editorDialog(&Tfrm_TemplateAdd::btnOK, &Tfrm_TemplateAdd::btnCancel),
        editorDialog(&Tfrm_TemplateColumnAdd::btnOK, &Tfrm_TemplateColumnAdd::btnCancel),
        editorDialog(&Tfrm_TemplateColAssignLTable::btnSaveAndClose),
        editorDialog(&Tfrm_MapGridChangeAngle::btnOK, &Tfrm_MapGridChangeAngle::btnCancel),
        editorDialog(&Tfrm_MapGridChangeOrigin::btnOK, &Tfrm_MapGridChangeOrigin::btnCancel),
        editorDialog(&Tfrm_LogFormatMerge::btnMerge, &Tfrm_LogFormatMerge::btnCancel),
        editorDialog(&Tfrm_ExportLogFormats::btnExport, &Tfrm_ExportLogFormats::btnCancel),
        editorDialog(&Tfrm_ChangeLogFormat::btnOK, &Tfrm_ChangeLogFormat::btnCancel),
        editorDialog(&Tfrm_HelpAbout::btnOK),
        editorDialog(&Tfrm_JCLException::OkBtn),
        editorDialogWithoutDefault<Tfrm_SplashScreen>(),
        editorDialogWithoutDefault<Tfrm_ArchiveShowProgress>(),
    };
}

} // namespace edtest
