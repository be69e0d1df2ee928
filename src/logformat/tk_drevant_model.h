#pragma once
// The older single-record model file and its one-time conversion into the central
// ".LogFormats" file.
#include <QString>

class TkLFDrevantConverter {
public:
    // Turns the model file into the central file when the latter does not exist yet.
    void Convert();
};

// The folder of the central file and the model file: "Lumavex Drevant 3" in the roaming
// application-data folder.
QString kDrevantAppDataDir();
// The model file's full name ("Drevant.Model" in that folder).
QString kDrevantModelFileName();
