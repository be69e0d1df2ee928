#pragma once
// The dialog that changes a map grid's origin (Tfrm_MapGridChangeOrigin): easting,
// northing and elevation in metres, in true coordinates, typed in the user's
// regional number format and shown with two decimals. OK stays disabled while a
// field is not a finite number: the fields are tested in the order easting,
// northing, elevation up to the first that fails, and each field tested shows
// white when it parses and red when not (a field after the failing one keeps its
// colour).
//
// A field whose text is still the one shown keeps the stored coordinate with all
// its decimals; ChangeOrigin() is true only when OK was pressed with at least one
// field changed.
#include "maths/rk_vector.h"

#include <QDialog>
#include <QString>

#include <array>

class QLineEdit;
class QPushButton;

class Tfrm_MapGridChangeOrigin : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_MapGridChangeOrigin(QWidget* parent = nullptr);

    // Stores the origin and shows X, Y and Z with two decimals.
    void setOrigin(const RkVector& aValue);
    // The stored origin with the changed fields as typed, once OK was pressed.
    const RkVector& Origin() const { return fOrigin; }
    // Whether OK was pressed with at least one field changed.
    bool ChangeOrigin() const { return fChangeOrigin; }

    // Enables OK and colours the fields as their texts stand.
    void updateOK();

    QLineEdit* edtEasting;
    QLineEdit* edtNorthing;
    QLineEdit* edtElevation;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void actnOKExecute();

    RkVector fOrigin;
    bool fChangeOrigin = false;
    std::array<QString, 3> fShownTexts;
};
