// Records of path surveys and their container, against hand-built bytes.
#include "core/ek_exception.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"

#include "support/persistent_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testsupport::hex;
using testsupport::persistentError;

namespace {

// GUIDs in the Windows layout.
const std::string kSurveyClass = "295B33DB 9CA6 EF4F AD85A57BFBC79C8A";
// Each record the tests build opens with one of these class tags, then the version as u32, then
// the object's identity. kContainerClass opens the container record, and kConverterClass opens the
// extra record that a version 1 container carries after its active index.
const std::string kContainerClass = "92B029F6 6F9F 4241 BA9EE4EF3F13480F";
const std::string kConverterClass = "6744CE86 A052 1644 91DC1C376DB28CC0";
const std::string kStandardGrid = "02F155FD 8360 4B42 A6CEE536178236BD";
const std::string kMagneticGrid = "1516AE19 E814 2044 B9ACDE195ADA250C";
// kSurveyId2 differs from kSurveyId only in its last byte, so two survey records in one container
// have distinct identities.
const std::string kSurveyId = "44332211 6655 8877 99AABBCCDDEEFF00";
const std::string kSurveyId2 = "44332211 6655 8877 99AABBCCDDEEFF01";
const std::string kContainerId = "DDCCBBAA 2211 4433 5566778899AABBCC";
const std::string kZeroId = "00000000 0000 0000 0000000000000000";

// Doubles.
const std::string k0 = "0000000000000000";
// The tests expect each of these eight-byte values to read back as the named double; for example,
// a station written with k100 makes MaxDepth report 100, and k1, k2 and k3 come back as the collar
// (1, 2, 3).
const std::string k1 = "000000000000F03F";
const std::string k2 = "0000000000000040";
const std::string k3 = "0000000000000840";
const std::string k100 = "0000000000005940";
const std::string kMinus1 = "000000000000F0BF";
const std::string kNaN = "000000000000F87F";

// Writes the four bytes of a 32-bit value lowest first, each as two upper-case hex digits, then a
// space: u32(2) gives "02000000 " and u32(255) gives "FF000000 ".
std::string u32(quint32 value)
{
    std::string text;
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) {
        // Byte i is bits 8*i to 8*i+7, so the least significant byte is emitted first.
        const quint32 byte = (value >> (8 * i)) & 0xFF;
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text + " ";
}

// A station going straight down.
std::string station(const std::string& aDepth)
{
    // A station is its depth followed by the three components of its vector, here (0, 0, -1), the
    // same vector the writer test gives its elements by hand.
    return aDepth + k0 + k0 + kMinus1;
}

// The defaults match the survey that the writer test builds through setters, so
// surveyRecord(SurveyFields{}) must equal its output exactly. Other tests change single fields to
// build older or malformed records.
struct SurveyFields {
    quint32 version = 4;
    // A u32 character count, 2 here, followed by two bytes per character.
    std::string name = "02000000 48003100"; // "H1"
    // One byte; "01" reads back as Magnetic() true.
    std::string magnetic = "00";
    quint32 color = 255;
    // Only 0 to 3 are accepted on load; 7 makes loading throw "Error setting interpolant.".
    quint32 method = 0;
    std::string grid = kStandardGrid;
    std::string use3D = "00";
    // A u32 station count, then the stations. RefusesBadRecords replaces this whole string, count
    // included.
    std::string stations = "02000000" + station(k0) + station(k100);
};

// The body of each version holds only the fields that version has.
std::string surveyBody(const SurveyFields& f)
{
    // These four fields are written for every version.
    std::string body = f.name + f.magnetic + u32(f.color) + u32(f.method);
    // Version 1 has no grid identity, and such a survey reads back with the standard grid's
    // identity.
    if (f.version > 1)
        body += f.grid;
    // Versions 1 and 2 have no collar, and reading them gives the reference grid's origin instead.
    if (f.version >= 3)
        body += k1 + k2 + k3; // collar (1, 2, 3)
    if (f.version >= 4)
        body += f.use3D;
    // Stations always come last, so an older version's record is just shorter, not reordered.
    return body + f.stations;
}

// The version in the header alone selects which fields surveyBody writes, so version 5 gets a full
// version 4 body behind a header that says 5.
std::string surveyRecord(const SurveyFields& f, const std::string& id = kSurveyId)
{
    return kSurveyClass + u32(f.version) + id + surveyBody(f);
}

QByteArray bytes(const std::string& aHex)
{
    return hex(aHex.c_str());
}

// The survey container is built with the grid container's address. Because grids is declared
// first, it is constructed before surveys and destroyed after it.
struct Project {
    TkMapGridContainer grids;
    TkPathSurveyContainer surveys{&grids};
};

TEST(PathSurveyRecord, WritesTheCurrentVersionByteForByte)
{
    Project p;
    TkPathSurvey* s = p.surveys.AddPathSurvey();
    // This braced identity is the one kSurveyId writes in the record.
    s->changeIDGUID(kGuid("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
    s->setName(QStringLiteral("H1"));
    s->setColor(255);
    // A new survey starts with one station at depth 0, so it is cleared before the two stations
    // are added.
    s->ClearPathElements();
    for (double depth : {0.0, 100.0}) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        element->Vector = Vect(0, 0, -1);
        s->AddPathElement(element);
    }
    // Method 0, colour 255 and collar (1, 2, 3) are the SurveyFields defaults, so only the setters
    // used here differ from a new survey.
    s->setInterpolantType(0);
    s->setStdGridCollarPosition(Vect(1, 2, 3));
    EXPECT_EQ(s->SaveToBytes(), bytes(surveyRecord(SurveyFields{})));

    // The expected container record is its header, u32 1 for one survey, that survey's record,
    // then u32 0, the index of the active survey s.
    p.surveys.changeIDGUID(kGuid("{AABBCCDD-1122-3344-5566-778899AABBCC}"));
    p.surveys.setActivePathSurvey(s);
    EXPECT_EQ(p.surveys.SaveToBytes(), bytes(kContainerClass + u32(2) + kContainerId + u32(1) +
                                             surveyRecord(SurveyFields{}) + u32(0)));
}

TEST(PathSurveyRecord, ReadsEveryVersion)
{
    Project p;
    // A reference grid with origin (1000, 2000, 0): records without a collar must take this point
    // as their collar.
    TkMapGrid* reference = p.grids.AddMapGrid(QStringLiteral("R"), Vect(1000, 2000, 0), 0);
    p.grids.setReferenceGrid(reference);
    for (quint32 version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        SurveyFields f;
        f.version = version;
        // Non-default values show that each field a version holds is really read, not left at its
        // default.
        f.magnetic = "01";
        f.method = 2;
        // No grid with this identity exists in grids, yet MapGridGUID still reports it.
        f.grid = "44332211 6655 8877 99AABBCCDDEEFF77";
        f.use3D = "01";
        // Each version loads into a new survey in the same container, so one version's state
        // cannot carry over to the next.
        TkPathSurvey* s = p.surveys.AddPathSurvey();
        s->LoadFromBytes(bytes(surveyRecord(f)));
        EXPECT_EQ(s->IDGUID(), kGuid("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
        EXPECT_EQ(s->Name(), "H1");
        EXPECT_TRUE(s->Magnetic());
        EXPECT_EQ(s->Color(), 255u);
        EXPECT_EQ(s->InterpolantType(), 2);
        EXPECT_EQ(s->MaxDepth(), 100.0);
        ASSERT_EQ(s->PathElements().Count(), 2);
        EXPECT_EQ(s->PathElements().at(1)->Depth, 100.0);
        // The interpolants are current.
        EXPECT_EQ(s->Interpolant().ValueAtX(50).Z, -1.0);
        // A version 1 record has no grid field, so the standard grid's identity is expected there.
        EXPECT_EQ(s->MapGridGUID(), version > 1 ? kGuid("{11223344-5566-7788-99AA-BBCCDDEEFF77}")
                                                : TkMapGridContainer::StandardGridGUID());
        // Before version 3 the collar is the reference grid's origin.
        const RkVector collar = version >= 3 ? Vect(1, 2, 3) : Vect(1000, 2000, 0);
        EXPECT_EQ(s->StdGridCollarPosition().X, collar.X);
        EXPECT_EQ(s->StdGridCollarPosition().Y, collar.Y);
        EXPECT_EQ(s->StdGridCollarPosition().Z, collar.Z);
        // use3D is "01" in every record, but only version 4 writes it, so it reads as true from
        // version 4 on and as false before.
        EXPECT_EQ(s->Use3DCoordinates(), version >= 4);
    }
}

TEST(PathSurveyRecord, RefusesBadRecords)
{
    struct Case {
        const char* name;
        SurveyFields fields;
        const char* message;
    };
    SurveyFields negative;
    // The second station has depth -1 here, and the load must refuse a negative depth.
    negative.stations = "02000000" + station(k0) + station(kMinus1);
    SurveyFields nan;
    nan.stations = "01000000" + station(kNaN);
    SurveyFields twice;
    // Two stations at the same depth are refused, just as AddPathElement refuses a duplicate
    // depth.
    twice.stations = "02000000" + station(k100) + station(k100);
    SurveyFields method;
    method.method = 7;
    SurveyFields newer;
    newer.version = 5;
    SurveyFields shortCount;
    // The count claims three stations but only two follow, so the reader runs off the end of the
    // bytes.
    shortCount.stations = "03000000" + station(k0) + station(k100);
    const Case cases[] = {
        {"negative depth", negative, "Error reading path survey from file"},
        {"NaN depth", nan, "Error reading path survey from file"},
        {"depth twice", twice, "Error reading path survey from file"},
        {"method", method, "Error setting interpolant."},
        {"newer", newer,
         "Error loading class TkPathSurvey, Version is later than this program can read."},
        {"count past the end", shortCount, "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new Project, so one failed load cannot affect the next.
        Project p;
        TkPathSurvey* s = p.surveys.AddPathSurvey();
        // Stays empty if no exception is thrown, so a record that loads without error fails the
        // comparison.
        QString message;
        try {
            s->LoadFromBytes(bytes(surveyRecord(c.fields)));
        } catch (const EkException& e) {
            message = e.message();
        }
        EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
}

TEST(PathSurveyContainerRecord, ReadsVersionTwoAndResolvesGrids)
{
    Project p;
    TkMapGrid* g = p.grids.AddMapGrid(QStringLiteral("G"), vZero, 0);
    g->changeIDGUID(kGuid("{11223344-5566-7788-99AA-BBCCDDEEFF77}"));
    SurveyFields inG;
    inG.grid = "44332211 6655 8877 99AABBCCDDEEFF77";
    SurveyFields unknownGrid;
    unknownGrid.grid = "44332211 6655 8877 99AABBCCDDEEFF99";
    // Two surveys, then active index 1, which ActivePathSurveyIdx must report.
    p.surveys.LoadFromBytes(bytes(kContainerClass + u32(2) + kContainerId + u32(2) +
                                  surveyRecord(inG) + surveyRecord(unknownGrid, kSurveyId2) +
                                  u32(1)));
    ASSERT_EQ(p.surveys.Count(), 2);
    EXPECT_EQ(p.surveys.ActivePathSurveyIdx(), 1);
    // The first survey's grid identity matches g, so the loaded survey points at g itself.
    EXPECT_EQ(p.surveys.PathSurvey(0)->MapGrid(), g);
    // The second survey names a grid that does not exist and falls back to the standard grid.
    EXPECT_EQ(p.surveys.PathSurvey(1)->MapGrid(), p.grids.StandardGrid());
}

TEST(PathSurveyContainerRecord, VersionOneMakesTheMagneticGridOnce)
{
    SurveyFields magnetic;
    magnetic.version = 1;
    magnetic.magnetic = "01";
    SurveyFields trueNorth;
    trueNorth.version = 1;
    // FFFFFFFF is the u32 form of -1, so no survey is active. The converter record that follows
    // supplies the declination that becomes the magnetic grid's convergence angle.
    const QByteArray record =
        bytes(kContainerClass + u32(1) + kContainerId + u32(2) + surveyRecord(magnetic) +
              surveyRecord(trueNorth, kSurveyId2) + "FFFFFFFF" + kConverterClass + u32(1) +
              kZeroId + "9A9999999999B93F"); // declination 0.1 rad

    // Separate containers instead of Project, so three loads can share one grid container and its
    // grid count can be checked after each.
    TkMapGridContainer grids;
    TkPathSurveyContainer first(&grids);
    first.LoadFromBytes(record);
    // Two grids: the standard grid and the one magnetic grid made for the magnetic survey.
    ASSERT_EQ(grids.Count(), 2);
    TkMapGrid* grid = grids.FindByGUID(TkPathSurveyContainer::MAG_GRID_GUID());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->Name(), "Magnetic Grid");
    EXPECT_EQ(grid->ConvergenceAngleRad(), 0.1);
    EXPECT_EQ(first.PathSurvey(0)->MapGrid(), grid);
    EXPECT_EQ(first.PathSurvey(0)->MapGridGUID(), TkPathSurveyContainer::MAG_GRID_GUID());
    // The true-north survey keeps the standard grid, so its version 1 load creates no grid.
    EXPECT_EQ(first.PathSurvey(1)->MapGrid(), grids.StandardGrid());
    EXPECT_EQ(first.ActivePathSurvey(), nullptr);

    // A second load finds the grid it made.
    TkPathSurveyContainer second(&grids);
    // Loading the same version 1 record again must reuse the existing magnetic grid found by
    // identity, not add a third grid.
    second.LoadFromBytes(record);
    EXPECT_EQ(grids.Count(), 2);
    EXPECT_EQ(second.PathSurvey(0)->MapGrid(), grid);
    // Saving writes the current version, which reads back the same.
    TkPathSurveyContainer third(&grids);
    // The saved bytes are in the current version, and the round trip must reproduce them exactly
    // and resolve the same grid.
    third.LoadFromBytes(second.SaveToBytes());
    EXPECT_EQ(third.SaveToBytes(), second.SaveToBytes());
    EXPECT_EQ(third.PathSurvey(0)->MapGrid(), grid);
}

TEST(PathSurveyContainerRecord, RefusesAnActiveIndexPastTheList)
{
    Project p;
    const std::string body = u32(1) + surveyRecord(SurveyFields{});
    // One survey with active index 1 is past the end of the list, so the load is refused.
    EXPECT_EQ(persistentError([&] {
                  p.surveys.LoadFromBytes(
                      bytes(kContainerClass + u32(2) + kContainerId + body + u32(1)));
              }),
              "Error reading path survey container from file");
    // A negative index other than -1 means none, as -1 does.
    p.surveys.LoadFromBytes(
        bytes(kContainerClass + u32(2) + kContainerId + body + u32(static_cast<quint32>(-5))));
    // The index written was u32(-5), and like -1 it leaves no survey active.
    EXPECT_EQ(p.surveys.ActivePathSurvey(), nullptr);
    // A container record with version 3 is refused; only the fact that some error is raised is
    // checked.
    EXPECT_FALSE(persistentError([&] {
                     p.surveys.LoadFromBytes(bytes(kContainerClass + u32(3) + kContainerId));
                 }).isEmpty());
}

TEST(PathSurveyContainerRecord, ReloadingForgetsTheOldSurveys)
{
    Project p;
    TkPathSurvey* a = p.surveys.AddPathSurvey();
    a->ClearPathElements();
    for (double depth : {0.0, 100.0}) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        element->Vector = Vect(0, 0, -1);
        a->AddPathElement(element);
    }
    a->CalculateInterpolants();
    TkPathSurvey* b = p.surveys.AddPathSurvey();
    b->ClearPathElements();
    {
        auto element = std::make_unique<TkPathElement>();
        element->Vector = Vect(0, 0, -1);
        b->AddPathElement(element);
        element = std::make_unique<TkPathElement>();
        element->Depth = 100;
        element->Vector = Vect(0, 0, -1);
        b->AddPathElement(element);
    }
    b->CalculateInterpolants();
    p.surveys.setActivePathSurvey(b);
    // Two evaluable surveys give exactly one pair, so there is a separation list for the reload to
    // clear.
    p.surveys.makePathSeps();
    ASSERT_EQ(p.surveys.PathSeps().size(), 1u);
    // An empty current-version container: zero surveys, then FFFFFFFF (-1) for no active survey.
    p.surveys.LoadFromBytes(bytes(kContainerClass + u32(2) + kContainerId + u32(0) + "FFFFFFFF"));
    EXPECT_EQ(p.surveys.Count(), 0);
    EXPECT_EQ(p.surveys.ActivePathSurvey(), nullptr);
    // The separations and their maximum belong to the old surveys and must go with them.
    EXPECT_TRUE(p.surveys.PathSeps().empty());
    EXPECT_EQ(p.surveys.MaxPathSep(), 0.0);
}

} // namespace
