#include "logformat/tk_project_template_container.h"

#include "core/ek_exception.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"

#include <algorithm>
#include <memory>

namespace {

// The smallest record: its envelope.
constexpr qsizetype kMinRecordBytes = 36;

} // namespace

TkProjectTemplateContainer::TkProjectTemplateContainer(TkLogFormat* aLogFormat)
    : fLogFormat(aLogFormat)
{
}

TkProjectTemplateContainer::~TkProjectTemplateContainer()
{
    StopListeningToAll();
}

bool TkProjectTemplateContainer::FindTemplateByGUID(const TkGUID& aGUID,
                                                    TkTemplate*& aTemplate) const
{
    for (TkTemplate* aListed : fTemplates) {
        if (aListed->IDGUID() == aGUID) {
            aTemplate = aListed;
            return true;
        }
    }
    aTemplate = nullptr;
    return false;
}

void TkProjectTemplateContainer::setActiveTemplate(TkTemplate* Value)
{
    BlockTransmit([&] {
        TkTemplate* old = fActiveTemplate;
        fActiveTemplate = Value;
        if (old && old != Value &&
            std::find(fTemplates.begin(), fTemplates.end(), old) == fTemplates.end())
            StopListeningTo(old);
        ListenTo(Value);
    });
}

// A template freed by its log format leaves the list and stops being the active one.
void TkProjectTemplateContainer::doDisconnect(TkRadio* aRadio)
{
    TkPersistent::doDisconnect(aRadio);
    fTemplates.erase(std::remove(fTemplates.begin(), fTemplates.end(), aRadio), fTemplates.end());
    if (fActiveTemplate == aRadio)
        fActiveTemplate = nullptr;
}

void TkProjectTemplateContainer::clearTemplates()
{
    std::vector<TkTemplate*> old;
    old.swap(fTemplates);
    for (TkTemplate* aTemplate : old)
        if (aTemplate != fActiveTemplate)
            StopListeningTo(aTemplate);
}

void TkProjectTemplateContainer::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    if (!fLogFormat)
        throw EkInvalidPointer(QStringLiteral("Log format not assigned"));
    if (aVersion >= 2)
        readLookupTablesFromStream(stream);
    loadTemplatesFromStream(stream);
}

// Each table record is merged into the log format's table of its identity, which is added
// empty when there is none: the table takes the record's name and the codes it lacks.
void TkProjectTemplateContainer::readLookupTablesFromStream(ByteReader& stream)
{
    TkLookupTableContainer* tables = fLogFormat->LookupTableContainer();
    const qint32 count = stream.readCount(kMinRecordBytes);
    for (qint32 i = 0; i < count; ++i) {
        const auto read = std::make_unique<TkLookupTable>();
        read->LoadFromStream(stream);
        TkLookupTable* table = nullptr;
        if (!tables->FindByGUID(read->IDGUID(), table))
            table = tables->addTable(read->IDGUID());
        table->Include(read.get());
    }
}

// Each template record is read on the log format's tables (its list columns link to them,
// or make tables of their own) and tied to a marker of the log format (made from the
// template when none has its marker identity). A template of a known identity is merged
// into the log format's one; any other is handed to the log format.
void TkProjectTemplateContainer::loadTemplatesFromStream(ByteReader& stream)
{
    TkTemplateContainer* templates = fLogFormat->TemplateContainer();
    const qint32 count = stream.readCount(kMinRecordBytes);
    clearTemplates();
    for (qint32 i = 0; i < count; ++i) {
        std::unique_ptr<TkTemplate> read = templates->MakeTemplate();
        read->LoadFromStream(stream);
        templates->assignDataMarker(read.get());
        TkTemplate* result = nullptr;
        if (templates->FindTemplateByGUID(read->IDGUID(), result)) {
            result->Include(read.get());
            read.reset();
        } else {
            result = templates->AddTemplate(std::move(read));
        }
        if (std::find(fTemplates.begin(), fTemplates.end(), result) == fTemplates.end()) {
            fTemplates.push_back(result);
            ListenTo(result);
        }
    }
}

void TkProjectTemplateContainer::doSaveToStream(ByteWriter& /*stream*/) const
{
    throw EkPersistent(QStringLiteral("Error saving class TkProjectTemplateContainer, the class "
                                      "can only be read."));
}
