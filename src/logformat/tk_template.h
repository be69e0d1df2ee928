#pragma once
// Templates: the record layout of one kind of logged item (name, colour and icon, data
// type, data marker, ordered columns, optional symbol column), and the ordered list of
// them that a log format owns. The container links every template to a data marker of the
// log format and every list column to one of its lookup tables, merges templates by
// identity and re-links its whole content after a merge by saving and reloading itself.
#include "core/tk_persistent.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_owning_list.h"
#include "logformat/tk_template_column.h"

#include <QImage>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class TkLogFormat;
class TkLookupTable;
class TkLookupTableContainer;

// Identity lookups for linking many templates at once: the first lookup table and the
// last data marker of each identity, built on first use and kept up to date with what the
// linking itself adds. Valid while nothing else changes the two containers.
class TkTemplateLinkIndex {
public:
    TkTemplateLinkIndex(TkLookupTableContainer* aTables, TkDataMarkerContainer* aMarkers);

    TkLookupTable* findTable(const TkGUID& aGUID);
    void tableAdded(TkLookupTable* aTable);
    TkDataMarker* findMarker(const TkGUID& aGUID);
    void markerAdded(TkDataMarker* aMarker);

private:
    TkLookupTableContainer* fTables;
    TkDataMarkerContainer* fMarkers;
    bool fTablesIndexed = false;
    bool fMarkersIndexed = false;
    std::unordered_map<TkGUID, TkLookupTable*, TkGUIDHash> fTableOf;
    std::unordered_map<TkGUID, TkDataMarker*, TkGUIDHash> fMarkerOf;
};

class TkTemplate : public TkPersistent {
    TK_RECORD_INFO("{4EECCA1A-8326-4591-BE6A-286F76887E28}", 8, "TkTemplate")

public:
    // The data marker's type minus one.
    enum TkDataType : quint8 {
        dtFree = 0,
        dtPoint = 1,
        dtStructure = 2,
        dtContinuousInterval = 3,
        dtDiscreteInterval = 4,
        dtCoreBlock = 5,
        dtSegment = 6,
        dtSpacer = 7,
    };
    using TkAutomaticType = TkTemplateColumn::TkAutomaticType;

    static constexpr quint32 kDefaultColor = 0x0000FFFF; // yellow
    static constexpr int kBitmapSize = 16;

    // aLookupTableContainer: the log format's tables, where list columns find (and if need
    // be create) their table on load; may be nullptr for a template that links nothing.
    explicit TkTemplate(TkLookupTableContainer* aLookupTableContainer);

    // Marker type 2..8 gives 1..7; 1 and anything else give dtFree.
    static TkDataType dmTypeToTemplateDataType(TkDataMarker::TkDataType aDMType);

    TkLookupTableContainer* LookupTableContainer() const { return fLookupTableContainer; }

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    // 0x00BBGGRR.
    quint32 Color() const { return fColor; }
    // Paints the icon and gives every column the colour.
    void setColor(quint32 aColor);
    TkDataType DataType() const { return fDataType; }
    // Raises EkException "Invalid data type" above 7 (nothing changes).
    void setDataType(TkDataType aDataType);
    // The 16 x 16 icon, filled with Color. It is painted when it is first asked for after
    // a change of colour: a loaded file's templates make none until they are shown.
    const QImage& Bitmap() const;
    bool Visible() const { return fVisible; }
    void setVisible(bool Value);

    int ColumnCount() const { return fColumns.Count(); }
    TkTemplateColumn* Column(int index) const { return fColumns.at(index); }
    std::vector<TkTemplateColumn*> Columns() const { return fColumns.pointers(); }
    int IndexOfColumn(const TkTemplateColumn* aCol) const { return fColumns.IndexOf(aCol); }

    TkTemplateColumn* SymbolColumn() const { return fSymbolColumn; }
    // One of the template's own columns, or nullptr; a column of another template is
    // refused (the symbol column becomes none).
    void setSymbolColumn(TkTemplateColumn* Value);

    TkDataMarker* DataMarker() const { return fDataMarker; }
    const TkGUID& DataMarkerGUID() const { return fDataMarkerGUID; }
    void setDataMarkerGUID(const TkGUID& aGUID) { fDataMarkerGUID = aGUID; }
    // Listens to the marker and takes its data type and colour. Raises EkException
    // "Template data marker not assigned" for nullptr (nothing changes).
    void setDataMarker(TkDataMarker* aDataMarker);

    // The automatic types allowed so far; the list only grows.
    const std::vector<TkAutomaticType>& AutomaticColumnTypes() const
    {
        return fAutomaticColumnTypes;
    }

    // Inserts a new column (new identity) behind aColToInsertBehind, or first when that is
    // nullptr or not a column of this template.
    TkTemplateColumn* AddColumn(TkAutomaticType aAutomaticType, const QString& aName,
                                TkTemplateColumn* aColToInsertBehind);
    // Removes and frees the column (clearing the symbol column first when it is that one);
    // its former index, or -1 (nothing freed) when it is not a column of this template.
    int RemoveColumn(TkTemplateColumn* aCol);
    // Exchange with the previous or next column; nothing happens without a neighbour.
    void MoveColumnLeft(TkTemplateColumn* aCol);
    void MoveColumnRight(TkTemplateColumn* aCol);
    // The first column of that identity.
    bool findColWithMatchingGUID(const TkGUID& aGUID, TkTemplateColumn*& aCol) const;
    // Adds the data type's automatic types to the allowed list and removes every column
    // whose automatic type is not allowed. Never adds a column.
    void MakeAutomaticColumns();
    // Merges a template of the same identity into this one; see the implementation.
    void Include(const TkTemplate* aOriginal);

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkTemplateContainer;

    TkTemplateColumn* addColumn(int Index);
    // Forgets the automatic types allowed so far and keeps only the automatic columns
    // that the current data type allows, as a fresh load of the template would.
    void pruneToDataType();
    TkLookupTable* findTable(const TkGUID& aGUID) const;
    void linkLookupTable(TkTemplateColumn* aCol);
    // After a merge gave aCol aSource's values: a list column without a table takes
    // aSource's table when it is here, else a new one holding its values.
    void keepListTable(TkTemplateColumn* aCol, const TkTemplateColumn* aSource);
    // Marks the icon for painting with the current colour when it is next asked for.
    void paintBitmap();

    TkLookupTableContainer* fLookupTableContainer;
    QString fName;
    quint32 fColor = kDefaultColor;
    TkDataType fDataType = dtFree;
    mutable QImage fBitmap;
    mutable bool fBitmapStale = true;
    TkOwningList<TkTemplateColumn> fColumns;
    TkTemplateColumn* fSymbolColumn = nullptr;
    bool fVisible = true;
    TkDataMarker* fDataMarker = nullptr;
    TkGUID fDataMarkerGUID;
    std::vector<TkAutomaticType> fAutomaticColumnTypes;
    // Set by the container while it links many templates at once.
    TkTemplateLinkIndex* fLinkIndex = nullptr;
};

class TkTemplateContainer : public TkPersistent {
    TK_RECORD_INFO("{C2291FAE-FB8E-451E-A46D-76496A3D5336}", 1, "TkTemplateContainer")

public:
    // Takes the lookup-table container of aLogFormat, which must exist already; aLogFormat
    // may be nullptr for a container that links nothing.
    explicit TkTemplateContainer(TkLogFormat* aLogFormat);

    TkLogFormat* LogFormat() const { return fLogFormat; }
    TkLookupTableContainer* LookupTableContainer() const { return fLookupTableContainer; }

    int Count() const { return fTemplates.Count(); }
    TkTemplate* Template(int index) const { return fTemplates.at(index); }
    std::vector<TkTemplate*> Templates() const { return fTemplates.pointers(); }
    int IndexOf(const TkTemplate* aTemplate) const { return fTemplates.IndexOf(aTemplate); }

    // A new template (new identity) tied to aDataMarker, with the automatic types of its data
    // type allowed. Raises EkException "Template data marker not assigned" for nullptr.
    TkTemplate* AddTemplate(const QString& aTemplateName, TkDataMarker* aDataMarker);
    // Takes ownership of aTemplate and appends it.
    TkTemplate* AddTemplate(std::unique_ptr<TkTemplate> aTemplate);
    // Makes a template for this container's tables (not appended).
    std::unique_ptr<TkTemplate> MakeTemplate() const;
    // Ties aTemplate to the last marker of its DataMarkerGUID, adding a marker made from the
    // template when there is none.
    void assignDataMarker(TkTemplate* aTemplate);
    // Copies a template of another log format (with its marker and tables) unless one of
    // that identity is here, then saves and reloads the whole container.
    void CloneTemplateByGUID(const TkTemplate* aTemplate);
    // Merges templates of known identity, copies the others, then saves and reloads.
    void CloneTemplatesByGUID(const std::vector<TkTemplate*>& aTemplates);
    // The first template of that identity.
    bool FindTemplateByGUID(const TkGUID& aGUID, TkTemplate*& aTemplate) const;
    void MoveTemplateDown(TkTemplate* aTemplate);
    void MoveTemplateUp(TkTemplate* aTemplate);
    // Removes and frees it; its former index, or -1 (nothing freed) when absent.
    int RemoveTemplate(TkTemplate* aTemplate);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkTemplate* addTemplate();
    TkDataMarkerContainer* dataMarkerContainer() const;
    void assignDataMarker(TkTemplate* aTemplate, TkTemplateLinkIndex* aIndex);
    // Saves the container into memory and loads it back: every template is made again
    // from its record and linked again to its marker and tables.
    void reload();

    TkOwningList<TkTemplate> fTemplates;
    TkLogFormat* fLogFormat;
    TkLookupTableContainer* fLookupTableContainer;
};
