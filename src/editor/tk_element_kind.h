#pragma once
// What a node of the log-format tree shows, and so which element editor the panel
// beside the tree puts up for it (TkElementEditorPanel::ShowEditorFor).
enum class TkElementKind {
    LogFormat,    // a log format itself: no editor
    FrameDims,    // its frames
    CoreDiams,    // its core diameters
    DataMarkers,  // its data markers
    Templates,    // its templates
    Template,     // one template
    LookupTables, // its lookup tables
    MapGrids,     // its map grids
};
