#pragma once
// Core diameters: named drill-core diameters, and the ordered list of them that a log
// format owns.
#include "core/tk_persistent.h"
#include "logformat/tk_owning_list.h"

#include <QString>

#include <memory>
#include <vector>

class TkLogFormat;

class TkCoreDiam : public TkPersistent {
    TK_RECORD_INFO("{BBB985AB-2310-417C-97A1-A62017B85C22}", 1, "TkCoreDiam")

public:
    TkCoreDiam() = default;

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    double DiamM() const { return fDiamM; }

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkCoreDiamContainer;

    QString fName;
    double fDiamM = 0.0;
};

class TkCoreDiamContainer : public TkPersistent {
    TK_RECORD_INFO("{6DBA0E4C-2EC9-4119-98BC-936A3E257320}", 1, "TkCoreDiamContainer")

public:
    explicit TkCoreDiamContainer(TkLogFormat* aLogFormat = nullptr);

    TkLogFormat* LogFormat() const { return fLogFormat; }

    int Count() const { return fCoreDiams.Count(); }
    TkCoreDiam* CoreDiam(int index) const { return fCoreDiams.at(index); }
    std::vector<TkCoreDiam*> CoreDiams() const { return fCoreDiams.pointers(); }
    int IndexOf(const TkCoreDiam* aCoreDiam) const { return fCoreDiams.IndexOf(aCoreDiam); }

    // Appends a new core diameter with a new identity; refuses a diameter that is not finite.
    TkCoreDiam* AddCoreDiam(const QString& aName, double aDiamM);
    void ClearCoreDiams();
    // Appends a copy (same identity and values) unless one of that identity is here.
    void CloneCoreDiamByGUID(const TkCoreDiam* aCoreDiam);
    void CloneCoreDiamsByGUID(const std::vector<TkCoreDiam*>& aCoreDiams);
    // The first core diameter of that identity.
    bool FindCoreDiamByGUID(const TkGUID& aGUID, TkCoreDiam*& aCoreDiam) const;
    void MoveCoreDiamDown(TkCoreDiam* aCoreDiam);
    void MoveCoreDiamUp(TkCoreDiam* aCoreDiam);
    // Removes and frees it; its former index, or -1 (nothing freed) when absent.
    int RemoveCoreDiam(TkCoreDiam* aCoreDiam);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkCoreDiam* addCoreDiam();

    TkLogFormat* fLogFormat;
    TkOwningList<TkCoreDiam> fCoreDiams;
};
