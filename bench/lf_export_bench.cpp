// Exporting a large log format to a workbook, against writing the very same cells with the
// workbook library directly. The log format has 50 templates of 40 columns and 20 lookup tables
// of 500 values. After the runs the ratio of the two times is printed (goal: at most 1.3).
//
// The direct run gets every cell, format, sheet name and column width ready-made (taken from one
// export beforehand), so it measures nothing but the library writing them; the export run
// includes walking the model, naming sheets, fitting columns and the safe replacement of the file.
#include "logformat/tk_lf_excel_export.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 50 templates of 40 columns make 2,000 template columns, and 20 tables of 500 values make 10,000
// table values.
constexpr int kTemplates = 50;
constexpr int kColumns = 40;
constexpr int kTables = 20;
constexpr int kValues = 500;

std::unique_ptr<TkLogFormat> makeLogFormat()
{
    auto lf = std::make_unique<TkLogFormat>();
    lf->setName(QStringLiteral("Benchmark"));
    lf->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.2345, 0.5, 0.05);
    lf->CoreDiamContainer()->AddCoreDiam(QStringLiteral("HQ"), 0.0635);
    std::vector<TkDataMarker*> markers;
    // The marker types run from 1 to 8, and template t takes marker t % 8, so templates 0, 8, 16
    // and so on share the first marker.
    for (int type = 1; type <= 8; ++type)
        markers.push_back(lf->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Marker %1").arg(type), static_cast<TkDataMarker::TkDataType>(type)));
    std::vector<TkLookupTable*> tables;
    for (int t = 0; t < kTables; ++t) {
        TkLookupTable* table =
            lf->LookupTableContainer()->AddTable(QStringLiteral("Table %1").arg(t));
        for (int v = 0; v < kValues; ++v)
            table->AddTableValue(QStringLiteral("C%1-%2").arg(t).arg(v),
                                 QStringLiteral("Descriptor %1 of table %2").arg(v).arg(t));
        tables.push_back(table);
    }
    for (int t = 0; t < kTemplates; ++t) {
        TkTemplate* aTemplate = lf->TemplateContainer()->AddTemplate(
            QStringLiteral("Template %1").arg(t), markers[static_cast<size_t>(t % 8)]);
        TkTemplateColumn* last = nullptr;
        for (int c = 0; c < kColumns; ++c) {
            // Every fourth column, starting at 0, is automatic. Since c stays below 40, 1 + c % 49
            // is simply 1 + c, which gives types 1, 5, 9 and so on up to 37.
            const auto type = c % 4 == 0
                                  ? static_cast<TkTemplateColumn::TkAutomaticType>(1 + c % 49)
                                  : TkTemplateColumn::atManual;
            last = aTemplate->AddColumn(type, QStringLiteral("Column %1").arg(c), last);
            if (c % 4 == 1) {
                last->setIsNumeric(true);
                // Columns c = 1, 9, 17, ... get "12.5", and c = 5, 13, 21, ... get "n/a".
                last->setDefaultValue(c % 8 == 1 ? QStringLiteral("12.5") : QStringLiteral("n/a"));
            } else if (c % 4 == 2) {
                // For example, template 3 column 2 uses table 5, and template 19 column 2 wraps
                // round to table 1.
                TkLookupTable* table = tables[static_cast<size_t>((t + c) % kTables)];
                last->setLookupTable(table);
                // TableValue(c) needs more than c values in the table. Here c is below 40 and
                // every table holds 500.
                last->setDefaultValue(table->TableValue(c)->Code());
            } else if (c % 4 == 3) {
                last->setIsNotNull(true);
            }
        }
    }
    lf->MapGridContainer()->AddMapGrid(QStringLiteral("Mine"), Vect(1000.0, 2000.0, 10.0), 0.1);
    return lf;
}

// Everything the direct run writes.
struct DirectCell {
    // Row and column are zero-based, as libxlsxwriter counts them, while the workbook model counts
    // from 1.
    lxw_row_t row;
    lxw_col_t col;
    TkXlsCell::Kind kind;
    std::string text;
    double number;
    // This is an index into DirectBook::formats.
    size_t format;
};
struct DirectSheet {
    std::string name;
    std::vector<DirectCell> cells;
    std::vector<std::pair<lxw_col_t, double>> widths;
};
struct DirectBook {
    std::vector<TkXlsFormat> formats;
    std::vector<DirectSheet> sheets;
};

// Copies the workbook model, in which sheets, rows and columns count from 1, into zero-based cells
// that writeDirect can replay.
DirectBook cellsOf(const TkXlsWorkbook& aBook)
{
    DirectBook book;
    for (int f = 0; f < aBook.FormatCount(); ++f)
        book.formats.push_back(aBook.Format(f));
    for (int s = 1; s <= aBook.SheetCount(); ++s) {
        DirectSheet sheet;
        sheet.name = aBook.SheetName(s).toStdString();
        // No sheet leaves more than two empty rows in a row.
        for (int row = 1, empty = 0; empty < 10; ++row) {
            bool any = false;
            for (int col = 1; col <= 12; ++col) {
                if (const TkXlsCell* cell = aBook.Cell(s, row, col)) {
                    any = true;
                    sheet.cells.push_back({lxw_row_t(row - 1), lxw_col_t(col - 1), cell->kind,
                                           cell->text.toStdString(), cell->number,
                                           static_cast<size_t>(cell->format)});
                }
            }
            // For example, if rows 5 and 6 are empty and row 7 is not, the count goes 1, 2, then
            // back to 0.
            empty = any ? 0 : empty + 1;
        }
        for (int col = 1; col <= 12; ++col)
            if (aBook.ColumnWidth(s, col) >= 0.0)
                sheet.widths.emplace_back(lxw_col_t(col - 1), aBook.ColumnWidth(s, col));
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

// Turns a libxlsxwriter error code into an exception that carries the library's own message.
void check(lxw_error error)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(lxw_strerror(error));
}

void writeDirect(const DirectBook& aBook, const char* aFileName)
{
    lxw_workbook* workbook = workbook_new(aFileName);
    // Slot 0 stays null, so the loop starts at 1. Cells with format index 0 are written with a
    // null format, which libxlsxwriter takes as its default.
    std::vector<lxw_format*> formats(aBook.formats.size(), nullptr);
    for (size_t i = 1; i < aBook.formats.size(); ++i) {
        const TkXlsFormat& f = aBook.formats[i];
        lxw_format* format = workbook_add_format(workbook);
        if (f.thinBorders) {
            format_set_border(format, LXW_BORDER_THIN);
            format_set_border_color(format, LXW_COLOR_BLACK);
        }
        // A negative fill value means the format has no fill.
        if (f.solidFillRGB >= 0) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_fg_color(format, lxw_color_t(f.solidFillRGB));
        }
        if (!f.numberFormat.isEmpty())
            format_set_num_format(format, f.numberFormat.toUtf8().constData());
        formats[i] = format;
    }
    for (const DirectSheet& s : aBook.sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, s.name.c_str());
        for (const DirectCell& c : s.cells) {
            switch (c.kind) {
            case TkXlsCell::Kind::Text:
                check(
                    worksheet_write_string(sheet, c.row, c.col, c.text.c_str(), formats[c.format]));
                break;
            case TkXlsCell::Kind::Number:
                check(worksheet_write_number(sheet, c.row, c.col, c.number, formats[c.format]));
                break;
            case TkXlsCell::Kind::Empty:
                check(worksheet_write_blank(sheet, c.row, c.col, formats[c.format]));
                break;
            }
        }
        for (const auto& [col, width] : s.widths)
            check(worksheet_set_column(sheet, col, col, width, nullptr));
    }
    // workbook_close writes the file and frees the workbook, so a failure in the write itself
    // surfaces here.
    check(workbook_close(workbook));
}

struct Fixture {
    // Runs one export into the writer's in-memory workbook and reads it back with cellsOf. Save is
    // not called here, so the direct run gets every cell without this setup being timed.
    Fixture() : logFormat(makeLogFormat())
    {
        if (!folder.isValid())
            throw std::runtime_error("no temporary folder");
        TkLogFormatExcelExporter exporter(logFormat.get());
        TkExcelExporter writer(folder.filePath(QStringLiteral("probe.xlsx")),
                               exporter.SheetsNeeded());
        exporter.setExporter(&writer);
        exporter.ExportLogFormat();
        direct = cellsOf(writer.XlsFile());
        size_t cells = 0;
        for (const DirectSheet& s : direct.sheets)
            cells += s.cells.size();
        std::printf("%zu sheets, %zu cells\n", direct.sheets.size(), cells);
    }

    // Declared first, so it is made before the log format and removed only after the other members
    // are gone.
    QTemporaryDir folder;
    std::unique_ptr<TkLogFormat> logFormat;
    DirectBook direct;
};

// A function-local static, so it is built once, on the first call, by whichever benchmark runs
// first. That happens before the benchmark's timed loop.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ExportLogFormatToWorkbook(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString path = f.folder.filePath(QStringLiteral("export.xlsx"));
    // Each iteration makes a fresh exporter and writer and saves over the same file. The bytes
    // counter gives the size left by the last save.
    for (auto _ : state) {
        TkLogFormatExcelExporter exporter(f.logFormat.get());
        TkExcelExporter writer(path, exporter.SheetsNeeded());
        exporter.setExporter(&writer);
        exporter.ExportLogFormat();
        writer.Save();
    }
    state.counters["bytes"] = static_cast<double>(QFile(path).size());
}
BENCHMARK(BM_ExportLogFormatToWorkbook)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SameCellsWithLibxlsxwriter(benchmark::State& state)
{
    Fixture& f = fixture();
    // encodeName gives the file-system encoding that the C library needs for the path.
    const QByteArray path = QFile::encodeName(f.folder.filePath(QStringLiteral("direct.xlsx")));
    for (auto _ : state)
        writeDirect(f.direct, path.constData());
    state.counters["bytes"] = static_cast<double>(QFile(QFile::decodeName(path)).size());
}
BENCHMARK(BM_SameCellsWithLibxlsxwriter)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the real time of every run of every benchmark, for the ratio of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs without error are kept, so the aggregate rows (mean, median and so
    // on) never enter the median.
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(reports);
    }
    // Sorts in place. With 9 times it returns t[4]; with {1, 2, 3, 4} it returns (2 + 3) / 2 =
    // 2.5. With no runs it returns 0, which main reads as "not run".
    double median(const std::string& aName)
    {
        std::vector<double>& t = times[aName];
        if (t.empty())
            return 0.0;
        std::sort(t.begin(), t.end());
        return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
    // Keyed by function name; neither benchmark takes arguments.
    std::map<std::string, std::vector<double>> times;
};

} // namespace

// Unless told otherwise, both benchmarks run 9 times in random interleaving, so that a change in
// the machine's load strikes both alike; the ratio is that of the median times.
int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    // args points into these strings, so they must live until Initialize has parsed them, which
    // they do as locals of main.
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    bool repetitionsGiven = false, interleavingGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 checks for a prefix, so a flag given with any value counts as given.
        repetitionsGiven = repetitionsGiven || arg.rfind("--benchmark_repetitions", 0) == 0;
        interleavingGiven =
            interleavingGiven || arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    }
    if (!repetitionsGiven)
        args.push_back(repetitions.data());
    if (!interleavingGiven)
        args.push_back(interleaving.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The times are adjusted real times in milliseconds, the unit both benchmarks set. The ratio
    // is printed only if both benchmarks ran.
    const double exported = reporter.median("BM_ExportLogFormatToWorkbook");
    const double direct = reporter.median("BM_SameCellsWithLibxlsxwriter");
    if (exported > 0 && direct > 0)
        std::printf("median export %.1f ms / direct %.1f ms = %.3f (goal: at most 1.3)\n", exported,
                    direct, exported / direct);
    return 0;
}
