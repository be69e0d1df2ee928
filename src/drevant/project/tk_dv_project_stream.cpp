// The project's record stream (its copy format, and the whole content of older project files)
// and the conversion of an older file into a project database.
#include "core/ek_exception.h"
#include "core/scope_exit.h"
#include "core/tk_file_steps.h"
#include "core/tk_safe_file.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_depth_log.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "drevant/project/tk_db_path_survey_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_project_template_container.h"
#include "logformat/tk_template.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unordered_set>
#include <utility>

namespace {

// The first log format of aLibrary that holds every template of aLogFormat (by identity).
TkLogFormat* libraryHoldingTemplates(const TkLogFormatContainer* aLibrary,
                                     const TkLogFormat* aLogFormat)
{
    for (TkLogFormat* candidate : aLibrary->LogFormats()) {
        bool all = true;
        for (const TkTemplate* own : aLogFormat->TemplateContainer()->Templates()) {
            TkTemplate* found = nullptr;
            if (!candidate->TemplateContainer()->FindTemplateByGUID(own->IDGUID(), found)) {
                all = false;
                break;
            }
        }
        if (all)
            return candidate;
    }
    return nullptr;
}

// How many objects of each class a project holds whose rows are keyed by their identities:
// "TkImage 4", ...
QStringList countsOfRowClasses(const TkDVProject& aProject)
{
    QStringList counts;
    const auto add = [&counts](const QString& aClass, std::size_t aCount) {
        counts << QStringLiteral("%1 %2").arg(aClass).arg(aCount);
    };
    add(TkImage::recordInfo().className, aProject.ImageContainer()->Images().size());
    add(TkFreeItem::recordInfo().className, aProject.FreeItemLog()->FreeItems().size());
    add(TkSegment::recordInfo().className, aProject.SegmentLog()->Segments().size());
    add(TkCoreBlock::recordInfo().className, aProject.CoreBlockLog()->CoreBlocks().size());
    add(TkSpacer::recordInfo().className, aProject.SpacerLog()->Spacers().size());
    add(TkStructure::recordInfo().className, aProject.StructureLog()->Structures().size());
    add(TkPointItem::recordInfo().className, aProject.PointItemLog()->Items().size());
    add(TkContinuousIntervalEndPoint::recordInfo().className,
        aProject.ContIntervalLog()->EndPoints().size());
    add(TkDiscreteInterval::recordInfo().className,
        aProject.DiscIntervalLog()->DiscreteIntervals().size());
    add(TkPathSurvey::recordInfo().className,
        aProject.PathSurveyContainer()->PathSurveys().size());
    return counts;
}

// Raises EkPersistent "Error opening file." when two of aObjects have one identity: as rows
// keyed by identity they would be one, and the other lost.
template <typename T> void refuseRepeatedIdentities(const std::vector<T*>& aObjects)
{
    std::unordered_set<TkGUID, TkGUIDHash> seen;
    seen.reserve(aObjects.size());
    for (const T* object : aObjects)
        if (!seen.insert(object->IDGUID()).second)
            throw EkPersistent(
                QStringLiteral("Error opening file."),
                QStringLiteral("The older project file holds two %1 records of the identity %2: "
                               "as rows of a project file one of them would be lost, so it is not "
                               "converted.")
                    .arg(QLatin1String(T::recordInfo().className), kGuidToString(object->IDGUID())));
}

void refuseRepeatedIdentities(const TkDVProject& aProject)
{
    refuseRepeatedIdentities(aProject.ImageContainer()->Images());
    refuseRepeatedIdentities(aProject.FreeItemLog()->FreeItems());
    refuseRepeatedIdentities(aProject.SegmentLog()->Segments());
    refuseRepeatedIdentities(aProject.CoreBlockLog()->CoreBlocks());
    refuseRepeatedIdentities(aProject.SpacerLog()->Spacers());
    refuseRepeatedIdentities(aProject.StructureLog()->Structures());
    refuseRepeatedIdentities(aProject.PointItemLog()->Items());
    refuseRepeatedIdentities(aProject.ContIntervalLog()->EndPoints());
    refuseRepeatedIdentities(aProject.DiscIntervalLog()->DiscreteIntervals());
    refuseRepeatedIdentities(aProject.PathSurveyContainer()->PathSurveys());
}

} // namespace

void TkDVProject::doSaveToStream(ByteWriter& stream) const
{
    fLogFormat->SaveToStream(stream);
    fImageContainer->SaveToStream(stream);
    fFreeItemLog->SaveToStream(stream);
    fSegmentLog->SaveToStream(stream);
    fCoreBlockLog->SaveToStream(stream);
    fSpacerLog->SaveToStream(stream);
    fStructureLog->SaveToStream(stream);
    fPointItemLog->SaveToStream(stream);
    fContinuousIntervalLog->SaveToStream(stream);
    fDiscreteIntervalLog->SaveToStream(stream);
    fPathSurveyContainer->SaveToStream(stream);
    stream.writeString(fArchiveName);
    stream.writeGuid(fCollarMapGridID);
    stream.writeDouble(fCollarCoordinates.X);
    stream.writeDouble(fCollarCoordinates.Y);
    stream.writeDouble(fCollarCoordinates.Z);
    stream.writeBytes(fOpaque);
}

void TkDVProject::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Reading a stream never writes the file: the items see no database meanwhile.
    const auto inMemory = memoryOnly();

    const TkLogFormatContainer* library = fModel ? fModel->LogFormatLibrary() : nullptr;
    TkLogFormat* libraryLogFormat = nullptr;
    if (aVersion >= 5) {
        fLogFormat->LoadFromStream(stream);
        if (library)
            library->FindByGUID(fLogFormat->IDGUID(), libraryLogFormat);
    } else {
        fLogFormat->MakeNewIDGUID();
        fLogFormat->setName(fName);
        fLogFormat->FrameDimContainer()->LoadFromStream(stream);
        TkProjectTemplateContainer templates(fLogFormat.get());
        templates.LoadFromStream(stream);
        if (library)
            libraryLogFormat = libraryHoldingTemplates(library, fLogFormat.get());
    }
    {
        TkDepthAssignmentBlock block(*fCore);
        TkAppendingIntervals appending(*fCore);
        ScopeExit dropIndex([this] { clearIndex(); });
        fImageContainer->LoadFromStream(stream);
        indexImages();
        if (aVersion <= 3) {
            TkDepthLog dropped;
            dropped.LoadFromStream(stream);
        }
        fFreeItemLog->LoadFromStream(stream);
        fSegmentLog->LoadFromStream(stream);
        indexSegments();
        fCoreBlockLog->LoadFromStream(stream);
        fSpacerLog->LoadFromStream(stream);
        fStructureLog->LoadFromStream(stream);
        fPointItemLog->LoadFromStream(stream);
        fContinuousIntervalLog->LoadFromStream(stream);
        if (aVersion >= 3)
            fDiscreteIntervalLog->LoadFromStream(stream);
        fPathSurveyContainer->LoadFromStream(stream);
        if (aVersion >= 6)
            fArchiveName = stream.readString();
        else
            setArchiveName(fName);
        if (fArchiveName.isEmpty())
            setArchiveName(fName);
        if (aVersion >= 7) {
            fCollarMapGridID = stream.readGuid();
            fCollarCoordinates.X = stream.readDouble();
            fCollarCoordinates.Y = stream.readDouble();
            fCollarCoordinates.Z = stream.readDouble();
        }
        // What reading an older file does to its log format is not done to a copy of a project
        // in memory, which is the same project: its own file keeps any duplicates, and a copy
        // that dropped them would not be the project it copies.
        if (!readingCopy()) {
            fLogFormat->RemoveDuplicates([this](TkDataMarker* aFrom, TkDataMarker* aTo) {
                switchDuplicateDataMarker(aFrom, aTo);
            });
            if (libraryLogFormat)
                matchToLibrary(libraryLogFormat);
        }
    }
    fCore->DoFullCalculation();
    ensureCollarMapGridIsSet();
    if (aVersion >= 2)
        fOpaque = stream.readBytes(kOpaqueBytes);
}

void TkDVProject::matchToLibrary(TkLogFormat* aLibraryLogFormat)
{
    const std::vector<TkDataMarker*> libraryMarkers =
        aLibraryLogFormat->DataMarkerContainer()->DataMarkers();
    for (TkDataMarker* marker : fLogFormat->DataMarkerContainer()->DataMarkers()) {
        for (const TkDataMarker* candidate : libraryMarkers) {
            if (candidate->Name() == marker->Name() &&
                candidate->DataType() == marker->DataType()) {
                changeDataMarkerIDGUID(marker, candidate->IDGUID());
                break;
            }
        }
    }
    const std::vector<TkLookupTable*> libraryTables =
        aLibraryLogFormat->LookupTableContainer()->Tables();
    for (TkLookupTable* table : fLogFormat->LookupTableContainer()->Tables()) {
        for (const TkLookupTable* candidate : libraryTables) {
            if (candidate->Name() == table->Name()) {
                fLogFormat->ChangeLookupTableIDGUID(table, candidate->IDGUID());
                break;
            }
        }
    }
}

bool TkDVProject::IsOlderProjectFile(const QString& aFileName)
{
    // Unbuffered: a buffered read would take a whole block of the file for 16 bytes.
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray head;
    while (head.size() < 16) {
        const QByteArray part = file.read(16 - head.size());
        if (part.isEmpty())
            break;
        head += part;
    }
    ByteWriter expected;
    expected.writeGuid(recordInfo().classGUID);
    return head == expected.data();
}

void TkDVProject::convertOlderFile(const QString& aFileName)
{
    if (!QFileInfo(aFileName).isFile() || !IsOlderProjectFile(aFileName))
        return;
    QByteArray record;
    {
        QFile file(aFileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EkFile(QStringLiteral("Cannot open file \"%1\".").arg(aFileName));
        record = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EkFile(QStringLiteral("Cannot read file \"%1\".").arg(aFileName));
    }
    TkDVProject converted(fModel);
    converted.setFileName(aFileName);
    converted.LoadFromBytes(record);
    // Rows are keyed by identity: an object that repeats another's would be written over it.
    refuseRepeatedIdentities(converted);

    // The database is written under a temporary name beside the file, read back, and only
    // then takes the file's place; until then the older file is untouched.
    TkSafeFile target(aFileName, TkSafeFile::ReplaceTarget);
    target.file().close();
    converted.fDatabase->Open(target.temporaryName());
    try {
        converted.SaveToDB(converted.fDatabase.get());
    } catch (...) {
        converted.fDatabase->Close();
        throw;
    }
    converted.fDatabase->Close();
    {
        // What was written is read back whole, as the file will be opened: a conversion never
        // puts a file that cannot be opened in the older file's place.
        TkDVProject check(fModel);
        try {
            check.fDatabase->Open(target.temporaryName());
            check.Load();
        } catch (const std::exception& e) {
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("The converted project could not be read back: %1")
                                   .arg(kDescribeException(e)));
        }
        const bool same = check.IDGUID() == converted.IDGUID();
        const QStringList expected = countsOfRowClasses(converted);
        const QStringList found = countsOfRowClasses(check);
        check.fDatabase->Close();
        if (!same)
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("The converted project could not be read back."));
        // Every object of the older file is in the database, none dropped on the way.
        for (qsizetype i = 0; i < expected.size(); ++i)
            if (found[i] != expected[i])
                throw EkPersistent(
                    QStringLiteral("Error opening file."),
                    QStringLiteral("The converted project could not be read back: it holds %1 "
                                   "records where the older file holds %2.")
                        .arg(found[i], expected[i]));
    }
    const QFileInfo info(aFileName);
    const QString oldName =
        info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".Old");
    // The temporary now bears the file's name; what target removes when it goes is no longer
    // there.
    kReplaceKeepingPrevious(aFileName, target.temporaryName(), oldName);
}
