#pragma once
// The images of the program's actions and tree nodes. An action's image is the
// desktop theme's icon of that name when the theme has one, else our own drawing;
// the tree's images are always our own, so the kinds of node look alike
// everywhere.
#include <QIcon>
#include <QList>

enum class TkEditorIcon {
    // actions
    Save,
    Import,
    ExportLogFormats,
    Exit,
    Manual,
    About,
    Add,
    Delete,
    MoveUp,
    MoveDown,
    Rename,
    Copy,
    Merge,
    ExportWorkbook,
    SelectAll,
    SelectNone,
    MoveLeft,
    MoveRight,
    Color,
    EditValue,
    Paste,
    MoreDecimals,
    LessDecimals,
    LookupTable,
    ChangeLogFormat,
    // nodes of the log-format tree
    TreeLogFormat,
    TreeFrames,
    TreeCores,
    TreeDataMarkers,
    TreeTemplates,
    TreeLookupTables,
    TreeMapGrids,
    TreeTemplate,
};

QIcon kEditorIcon(TkEditorIcon aIcon);

// The images of the log-format tree by image index: 0 log format, 1 frames,
// 2 cores, 3 data markers, 4 templates, 5 lookup tables, 6 map grids, 7 template.
QList<QIcon> kLogFormatTreeImages();
