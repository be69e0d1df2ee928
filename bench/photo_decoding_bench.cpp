// Reading a 6000 x 4000 photograph (the undistorter's and the image model's one road into a
// photograph's pixels), sequential and progressive, against libjpeg-turbo alone decoding the same
// file, held whole in memory, to the same picture: the plain decoding the reader's checks (the
// structure walk, the cap, a decoder fed so that every bad code is warned of) add to.
//
// After the runs a summary gives the ratio reader / libjpeg-turbo alone for each coding, goal
// at most 1.2.
#include "bench_summary.h"
#include "drevant/base/tk_photograph_reader.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace {

[[noreturn]] void fail(const char* aWhat)
{
    std::fprintf(stderr, "photo_decoding_bench: %s\n", aWhat);
    std::exit(2);
}

// A camera's picture of a core tray stands in: smooth shading with fine detail over it, so
// that a JPEG of it at quality 92 takes some 3 bits a pixel.
QImage photograph()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1103515245 + 12345;
            const int grain = int(seed >> 27) - 16;
            const int shade = (x / 24 + y / 16) % 160;
            line[x] =
                qRgb(qBound(0, 60 + shade + grain, 255), qBound(0, 50 + shade / 2 + grain, 255),
                     qBound(0, 40 + (x ^ y) % 64 + grain, 255));
        }
    }
    return image;
}

enum Coding { Sequential, Progressive };

// The photograph as a file of each coding, written once.
const QString& file(Coding aCoding)
{
    static QTemporaryDir folder;
    static const QString names[2] = {folder.filePath(QStringLiteral("sequential.jpg")),
                                     folder.filePath(QStringLiteral("progressive.jpg"))};
    static const bool written = [] {
        if (!folder.isValid())
            fail("cannot make a temporary folder");
        const QImage image = photograph();
        for (const Coding coding : {Sequential, Progressive}) {
            QImageWriter writer(names[coding], "jpeg");
            writer.setQuality(92);
            writer.setProgressiveScanWrite(coding == Progressive);
            if (!writer.write(image))
                fail("cannot write the photograph");
        }
        return true;
    }();
    (void)written;
    return names[aCoding];
}

void BM_Reader(benchmark::State& state)
{
    const QString& name = file(Coding(state.range(0)));
    for (auto _ : state) {
        QImage picture;
        QString error;
        if (!kDecodePhotograph(name, picture, error))
            state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["MB"] = double(QFile(name).size()) / 1e6;
}

struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void giveUp(j_common_ptr aInfo)
{
    std::longjmp(reinterpret_cast<Failure*>(aInfo->err)->jump, 1);
}

// libjpeg-turbo alone: the file read whole, decoded straight into the picture as the reader
// decodes it (BGRA), warnings neither shown nor heeded.
bool libraryDecoding(const QByteArray& aBytes, QImage& aPicture)
{
    jpeg_decompress_struct info;
    Failure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = giveUp;
    failure.manager.output_message = [](j_common_ptr) {};
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(aBytes.constData()),
                 static_cast<unsigned long>(aBytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    aPicture = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = aPicture.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void BM_Library(benchmark::State& state)
{
    const QString& name = file(Coding(state.range(0)));
    for (auto _ : state) {
        QFile in(name);
        if (!in.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open the photograph");
        QImage picture;
        if (!libraryDecoding(in.readAll(), picture))
            state.SkipWithError("libjpeg-turbo cannot decode the photograph");
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// Five repetitions each (the machine may be busy with other work); the summary compares their
// medians.
BENCHMARK(BM_Reader)
    ->Arg(Sequential)
    ->Arg(Progressive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Library)
    ->Arg(Sequential)
    ->Arg(Progressive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary"))
        return 1;
    kPrintRatio(reporter, "sequential: reader / libjpeg-turbo alone", "BM_Reader/0", "BM_Library/0",
                1.2);
    kPrintRatio(reporter, "progressive: reader / libjpeg-turbo alone", "BM_Reader/1",
                "BM_Library/1", 1.2);
    return 0;
}
