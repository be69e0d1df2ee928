#include "logformat/tk_drevant_model.h"

#include "core/files_misc.h"

void TkLFDrevantConverter::Convert()
{
    // Reading the older model file comes with its own change.
}

QString kDrevantAppDataDir()
{
    QString roaming;
    kGetAppDataRoaming(roaming);
    return roaming + QStringLiteral("/Lumavex Drevant 3");
}

QString kDrevantModelFileName()
{
    return kDrevantAppDataDir() + QStringLiteral("/Drevant.Model");
}
