#pragma once
// The templates and lookup tables that old Drevant project records carried inside
// themselves. Reading such a record merges them into a log format: tables by identity
// (renamed to the record's name, gaining the codes they lack), templates by identity
// (merged into the log format's template of that identity, or added to the log format).
// The class only reads: writing it raises.
#include "core/tk_persistent.h"

#include <vector>

class TkLogFormat;
class TkTemplate;

class TkProjectTemplateContainer : public TkPersistent {
    TK_RECORD_INFO("{6EC8BDE8-4D9F-49E1-A6BF-4E63E12CB5BC}", 2, "TkProjectTemplateContainer")

public:
    // aLogFormat receives the record's templates and tables (not owned).
    explicit TkProjectTemplateContainer(TkLogFormat* aLogFormat);
    ~TkProjectTemplateContainer() override;

    TkLogFormat* LogFormat() const { return fLogFormat; }
    // The log format's templates that the record named, in record order, each once.
    const std::vector<TkTemplate*>& Templates() const { return fTemplates; }
    // The first of them with that identity; nullptr and false when none.
    bool FindTemplateByGUID(const TkGUID& aGUID, TkTemplate*& aTemplate) const;

    // Set by callers, not stored; a template that is freed stops being the active one.
    TkTemplate* ActiveTemplate() const { return fActiveTemplate; }
    void setActiveTemplate(TkTemplate* Value);

protected:
    void doDisconnect(TkRadio* aRadio) override;
    // Version 2 and later: the table count (i32) and that many lookup-table records; then
    // always the template count (i32) and that many template records.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    // Raises EkPersistent: nothing could read what this class would write.
    void doSaveToStream(ByteWriter& stream) const override;

private:
    void readLookupTablesFromStream(ByteReader& stream);
    void loadTemplatesFromStream(ByteReader& stream);
    void clearTemplates();

    TkLogFormat* fLogFormat;
    // Not owned; each is listened to, so that a template the log format frees leaves the
    // list instead of dangling in it.
    std::vector<TkTemplate*> fTemplates;
    TkTemplate* fActiveTemplate = nullptr;
};
