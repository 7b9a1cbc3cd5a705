// The image processors: blur, unsharp mask and the JPEG size search.

#include "processors/AbortableThread.h"
#include "processors/ProcessorGauss.h"
#include "processors/ProcessorJPEG.h"
#include "processors/ProcessorSharpen.h"
#include "testing/SaidDuring.h"
#include "testing/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tamrel;

namespace {

QImage randomImage(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int k = 0; k < 4 * width; ++k) line[k] = uchar(random() & 0xFF);
    }
    return image;
}

QImage uniformImage(int width, int height, QRgb value)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(value);
    return image;
}

bool sameBytes(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.depth() != b.depth()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// The blur written out plainly: the normalised kernel exp(-i^2 / (8 sigma^2))
// for |i| <= ceil(3 sigma), one pass along x then one along y, each output the
// sum over taps j = -r..r of w(j) * in(i - j) that fall inside, renormalised
// by the weight that fell inside (one-sided factors R(k) = 1 / sum w(-k..r)
// where only one end is reached).
QImage referenceBlur(const QImage& source, float sigma)
{
    const int r = int(std::ceil(sigma * 3.0f));
    const double s = sigma;
    std::vector<double> w(size_t(2 * r + 1));
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        w[size_t(i + r)] = std::exp(-double(i * i) / (8.0 * s * s));
        sum += w[size_t(i + r)];
    }
    for (double& v : w) v /= sum;
    auto W = [&](int j) { return w[size_t(j + r)]; };
    auto factor = [&](int i, int n) {
        if (i <= r && i >= n - 1 - r) {
            double inside = 0.0;
            for (int j = -r; j <= r; ++j)
                if (i - j >= 0 && i - j < n) inside += W(j);
            return 1.0 / inside;
        }
        int k = -1;
        if (i <= r) k = i;
        if (i >= n - 1 - r) k = n - 1 - i;
        if (k < 0) return 1.0;
        double part = 0.0;
        for (int j = -k; j <= r; ++j) part += W(j);
        return 1.0 / part;
    };
    const int width = source.width(), height = source.height();
    std::vector<double> pass(size_t(width * height * 4));
    auto at = [&](int x, int y, int c) -> double& { return pass[size_t((y * width + x) * 4 + c)]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                double v = 0.0;
                for (int j = -r; j <= r; ++j)
                    if (x - j >= 0 && x - j < width) v += W(j) * source.constScanLine(y)[4 * (x - j) + c];
                at(x, y, c) = v * factor(x, width);
            }
    QImage out(source.size(), QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                double v = 0.0;
                for (int j = -r; j <= r; ++j)
                    if (y - j >= 0 && y - j < height) v += W(j) * at(x, y - j, c);
                out.scanLine(y)[4 * x + c] = uchar(int(v * factor(y, height)));
            }
    return out;
}

// A worker that waits for a nested worker, for the abort hand-down.
class NestingThread : public AbortableThread {
public:
    explicit NestingThread(QThread* nested) : m_nested(nested) {}

protected:
    void run() override
    {
        m_nested->start(QThread::InheritPriority);
        waitForWorker(m_nested, this);
    }

private:
    QThread* m_nested;
};

class CountingHandler : public ThreadFinishedHandler {
public:
    explicit CountingHandler(int* count) : m_count(count) {}
    void handle() override { ++*m_count; }

private:
    int* m_count;
};

}  // namespace

TEST(GaussBlur, MatchesThePlainReferenceExactly)
{
    const QImage source = randomImage(17, 9, 7);
    for (float sigma : {0.3f, 0.5f, 1.0f, 1.3f, 2.0f, 2.6f}) {
        SCOPED_TRACE(sigma);
        QImage blurred(source.size(), QImage::Format_ARGB32);
        ProcessorGauss<1, 1, 1, 1> blur(&blurred, &source, sigma);
        blur.start();
        ASSERT_TRUE(waitForThread(blur));
        EXPECT_TRUE(sameBytes(blurred, referenceBlur(source, sigma)));
    }
}

TEST(GaussBlur, ResultDoesNotDependOnHowRowsAreShared)
{
    // Tall enough to be split over threads and wide enough for several column
    // strips: every band and strip must give the values the reference gives.
    const QImage source = randomImage(150, 400, 11);
    QImage blurred;
    gaussBlur(blurred, source, 1.5f);
    EXPECT_TRUE(sameBytes(blurred, referenceBlur(source, 1.5f)));
}

TEST(GaussBlur, PicturesTooSmallForTheKernelAreCopied)
{
    // sigma 2: r = 6, and r + 1 is more than 4.
    for (QSize size : {QSize(4, 100), QSize(100, 4), QSize(6, 6)}) {
        SCOPED_TRACE(size.width() * 1000 + size.height());
        const QImage source = randomImage(size.width(), size.height(), 3);
        QImage blurred(size, QImage::Format_ARGB32);
        blurred.fill(0);
        gaussBlur(blurred, source, 2.0f);
        EXPECT_TRUE(sameBytes(blurred, source));
    }
    // A radius of zero or less has no kernel at all.
    const QImage source = randomImage(30, 30, 5);
    for (float sigma : {0.0f, -1.0f}) {
        QImage blurred;
        gaussBlur(blurred, source, sigma);
        EXPECT_TRUE(sameBytes(blurred, source));
    }
}

TEST(GaussBlur, UniformPictureStaysUniform)
{
    struct Case {
        QSize size;
        float sigma;
    };
    // Includes pictures narrower than two kernel widths, where the kernel
    // reaches past both edges at once.
    for (const Case& c : {Case{{40, 30}, 2.0f}, Case{{10, 10}, 2.0f}, Case{{17, 9}, 1.0f}, Case{{64, 8}, 2.3f},
                          Case{{300, 200}, 5.0f}}) {
        for (QRgb value : {qRgba(200, 100, 50, 255), qRgba(255, 255, 255, 255), qRgba(1, 0, 128, 7)}) {
            SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " sigma " << c.sigma
                                            << " value " << std::hex << value);
            const QImage source = uniformImage(c.size.width(), c.size.height(), value);
            QImage blurred;
            gaussBlur(blurred, source, c.sigma);
            for (int y = 0; y < blurred.height(); ++y)
                for (int x = 0; x < blurred.width(); ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        const int got = blurred.constScanLine(y)[4 * x + ch];
                        const int want = source.constScanLine(y)[4 * x + ch];
                        // At the borders as inside; only the truncation of each
                        // channel may take one off.
                        ASSERT_LE(got, want) << "at " << x << "," << y;
                        ASSERT_GE(got, want - 1) << "at " << x << "," << y;
                    }
        }
    }
}

TEST(GaussBlur, AbortStopsALongBlurEarly)
{
    const QImage source = randomImage(3000, 3000, 1);
    QImage blurred(source.size(), QImage::Format_ARGB32);
    blurred.fill(0);
    ProcessorGauss<1, 1, 1, 1> blur(&blurred, &source, 60.0f);
    blur.start();
    blur.abort();
    ASSERT_TRUE(waitForThread(blur));
    // Stopped before the last rows were written.
    const uchar* last = blurred.constScanLine(blurred.height() - 1);
    EXPECT_TRUE(std::all_of(last, last + 4 * blurred.width(), [](uchar v) { return v == 0; }));
}

TEST(AbortableThread, WaitForWorkerPassesTheOwnersAbortDown)
{
    // The nested worker's encode waits for its abort: it is certain to be
    // running when the owner is aborted, and ends only by the abort passed down.
    const QImage source = randomImage(64, 48, 2);
    QImage encoded;
    ProcessorJPEG nested(&encoded, &source, 1000);
    std::atomic<bool> encoding{false};
    const auto letGo = std::make_shared<std::atomic<bool>>(false);
    nested.setEncoder([&, letGo](const QImage& image, int quality, QByteArray& bytes) {
        encoding = true;
        while (!nested.isAborted() && !letGo->load()) QThread::msleep(1);
        return ProcessorJPEG::encodeJpeg(image, quality, bytes);
    });
    NestingThread owner(&nested);
    // An abort that is not passed down would hold the owner, and its end, for ever.
    HeldWork held([letGo] { letGo->store(true); }, "the owner's abort to reach the held encode");
    owner.start();
    ASSERT_TRUE(waitUntil([&] { return encoding.load(); }));
    owner.abort();
    ASSERT_TRUE(waitForThread(owner));
    EXPECT_TRUE(nested.isFinished());
    EXPECT_TRUE(nested.isAborted());
    abortAndWait(&owner);
    EXPECT_FALSE(owner.isAborted());
}

TEST(AbortableThread, HandlerRunsWhenTheWorkerFinishes)
{
    const QImage source = randomImage(8, 8, 4);
    QImage blurred;
    int handled = 0;
    ProcessorGauss<1, 1, 1, 1> blur(&blurred, &source, 1.0f);
    blur.setHandler(new CountingHandler(&handled));
    blur.start();
    EXPECT_TRUE(waitUntil([&] { return handled == 1; }));
    EXPECT_EQ(handled, 1);
}

TEST(Sharpen, IsTwiceTheSourceLessItsBlurClamped)
{
    const QImage source = randomImage(40, 30, 9);
    QImage sharpened(source.size(), QImage::Format_ARGB32);
    ProcessorSharpen sharpen(nullptr, &sharpened, &source, 1.5f);
    sharpen.start();
    ASSERT_TRUE(waitForThread(sharpen));
    const QImage blurred = referenceBlur(source, 1.5f);
    for (int y = 0; y < source.height(); ++y)
        for (int k = 0; k < 4 * source.width(); ++k) {
            const int want = std::clamp(2 * source.constScanLine(y)[k] - blurred.constScanLine(y)[k], 0, 255);
            ASSERT_EQ(sharpened.constScanLine(y)[k], want) << y << " " << k;
        }
}

TEST(Sharpen, UniformPictureKeepsItsValueAndEdgesOvershootToTheLimits)
{
    const QImage uniform = uniformImage(30, 30, qRgba(90, 180, 30, 255));
    QImage out(uniform.size(), QImage::Format_ARGB32);
    ProcessorSharpen a(nullptr, &out, &uniform, 2.0f);
    a.start();
    ASSERT_TRUE(waitForThread(a));
    // Up to the blur's truncation, which can add one.
    for (int y = 0; y < out.height(); ++y)
        for (int k = 0; k < 4 * out.width(); ++k) {
            ASSERT_GE(out.constScanLine(y)[k], uniform.constScanLine(y)[k]);
            ASSERT_LE(out.constScanLine(y)[k], uniform.constScanLine(y)[k] + 1);
        }

    // Left half black, right half white: next to the edge the dark side
    // undershoots to 0 and the bright side overshoots to 255.
    QImage edge = uniformImage(40, 20, qRgba(0, 0, 0, 255));
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) edge.setPixel(x, y, qRgba(255, 255, 255, 255));
    QImage sharp(edge.size(), QImage::Format_ARGB32);
    ProcessorSharpen b(nullptr, &sharp, &edge, 2.0f);
    b.start();
    ASSERT_TRUE(waitForThread(b));
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(qRed(sharp.pixel(19, y)), 0);
        EXPECT_EQ(qRed(sharp.pixel(20, y)), 255);
        EXPECT_EQ(qAlpha(sharp.pixel(19, y)), 255);
    }
}

TEST(JpegSearch, TriesThePrescribedQualities)
{
    struct Case {
        const char* name;
        std::function<qsizetype(int)> sizeAt;  // encoded size at a quality
        unsigned target;
        std::vector<int> qualities;
    };
    const std::vector<Case> cases = {
        // Every encoding fits far below the target: the search climbs past 100.
        {"climbs", [](int q) { return qsizetype(q) * 1000; }, 1000000000u, {50, 75, 87, 93, 96, 97, 98, 99, 100}},
        // Sizes grow with the quality and the target sits between 49 and 50,
        // never within 2 % from below: ten encodings at most.
        {"settles", [](int q) { return qsizetype(q) * q * 100; }, 249000u, {50, 25, 37, 43, 46, 47, 48, 49, 50, 49}},
        // Within 2 % below the target at the first try: one encoding.
        {"first hit", [](int q) { return qsizetype(q) * 1000; }, 50500u, {50}},
        // A target of 0 encodes nothing.
        {"zero target", [](int q) { return qsizetype(q); }, 0u, {}},
    };
    const QImage source = randomImage(16, 16, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage destination = uniformImage(3, 3, qRgb(1, 2, 3));
        const QImage before = destination;
        std::vector<int> tried;
        ProcessorJPEG jpeg(&destination, &source, c.target);
        jpeg.setEncoder([&](const QImage&, int quality, QByteArray& bytes) {
            tried.push_back(quality);
            bytes = QByteArray(c.sizeAt(quality), 'x');
            return true;
        });
        jpeg.start();
        ASSERT_TRUE(waitForThread(jpeg));
        EXPECT_EQ(tried, c.qualities);
        EXPECT_EQ(jpeg.encoded().size(), c.qualities.empty() ? 0 : c.sizeAt(c.qualities.back()));
        // The bytes are no JPEG: the destination is left as it was.
        EXPECT_TRUE(sameBytes(destination, before));
    }
}

TEST(JpegSearch, EncodesARealPictureNearTheTargetAndShowsIt)
{
    // Smooth gradients with some noise, like a photograph.
    QImage source(600, 400, QImage::Format_ARGB32);
    std::mt19937 random(3);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb((x + int(random() % 20)) % 256, (y + int(random() % 20)) % 256, (x + y) % 256));
    QImage destination(source.size(), QImage::Format_ARGB32);
    const unsigned target = 40 * 1024;
    ProcessorJPEG jpeg(&destination, &source, target);
    std::vector<int> tried;
    jpeg.setEncoder([&](const QImage& image, int quality, QByteArray& bytes) {
        tried.push_back(quality);
        return ProcessorJPEG::encodeJpeg(image, quality, bytes);
    });
    jpeg.start();
    ASSERT_TRUE(waitForThread(jpeg));
    ASSERT_FALSE(jpeg.encoded().isEmpty());
    EXPECT_LE(tried.size(), 10u);
    EXPECT_EQ(tried.front(), 50);
    // The bytes are those Qt writes for the picture itself at the last quality.
    QByteArray direct;
    ASSERT_TRUE(ProcessorJPEG::encodeJpeg(source, tried.back(), direct));
    EXPECT_EQ(jpeg.encoded(), direct);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(jpeg.encoded(), "JPEG"));
    EXPECT_EQ(destination.size(), source.size());
    EXPECT_TRUE(
        sameBytes(destination.convertToFormat(QImage::Format_ARGB32), decoded.convertToFormat(QImage::Format_ARGB32)));
}

TEST(JpegSearch, EncodesThe32BitFormatsAsQtWritesThem)
{
    // Alpha is not encoded; colour channels are taken as stored.
    const QImage random = randomImage(64, 48, 12);
    for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                  QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        SCOPED_TRACE(int(format));
        const QImage source = random.convertToFormat(format);
        QImage destination;
        ProcessorJPEG jpeg(&destination, &source, 1000000);  // climbs to quality 100
        jpeg.start();
        ASSERT_TRUE(waitForThread(jpeg));
        QByteArray direct;
        ASSERT_TRUE(ProcessorJPEG::encodeJpeg(source, 100, direct));
        EXPECT_EQ(jpeg.encoded(), direct);
        EXPECT_EQ(destination.size(), source.size());
    }
}

TEST(JpegSearch, AbortBeforeTheFirstEncodingLeavesTheDestination)
{
    const QImage source = randomImage(16, 16, 1);
    QImage destination = uniformImage(3, 3, qRgb(1, 2, 3));
    int encodings = 0;
    ProcessorJPEG jpeg(&destination, &source, 81920);
    jpeg.setEncoder([&](const QImage&, int, QByteArray&) { return ++encodings, false; });
    jpeg.abort();
    jpeg.start();
    ASSERT_TRUE(waitForThread(jpeg));
    EXPECT_EQ(encodings, 0);
    EXPECT_EQ(destination.size(), QSize(3, 3));
}

// An encoding told to stop ends within the picture, not after it: the GUI
// thread waits for an aborted final-image worker (a save that changes the
// output type restarts it), and each encoding of a large canvas takes a
// second.
TEST(JpegSearch, AnEncodingToldToStopEndsWithinThePicture)
{
    const QImage source = randomImage(512, 512, 5);
    QByteArray whole;
    ASSERT_TRUE(ProcessorJPEG::encodeJpeg(source, 90, whole));
    const std::atomic<bool> stop{true};
    QByteArray cut;
    // Stopped, the encoder says nothing of it (the log heard of each
    // encoding given up).
    const std::string said = saidDuring([&] { EXPECT_FALSE(ProcessorJPEG::encodeJpeg(source, 90, cut, &stop)); });
    EXPECT_LT(cut.size(), whole.size() / 8);
    EXPECT_EQ(said, "");
}

TEST(GaussianBlurImage, BlursOnlyForAmountsBetweenZeroAndOne)
{
    const QImage source = randomImage(50, 40, 8).convertToFormat(QImage::Format_RGB32);
    for (double amount : {0.0, 1.0, -0.5, 2.0}) {
        QImage out;
        tamrel::gaussianBlurImage(out, source, amount);
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
        EXPECT_TRUE(sameBytes(out, source.convertToFormat(QImage::Format_ARGB32))) << amount;
    }
    // 0.05: sigma = 1 / (2 pi 0.05), about 3.18.
    QImage out;
    tamrel::gaussianBlurImage(out, source, 0.05);
    const float sigma = float(1.0 / (2.0 * M_PI * 0.05));
    EXPECT_NEAR(sigma, 3.18, 0.01);
    EXPECT_TRUE(sameBytes(out, referenceBlur(source.convertToFormat(QImage::Format_ARGB32), sigma)));

    // One pixel wide: sigma becomes 2/7 and the kernel still does not fit.
    const QImage thin = randomImage(1, 40, 2);
    tamrel::gaussianBlurImage(out, thin, 0.05);
    EXPECT_TRUE(sameBytes(out, thin));

    // A null source leaves the destination alone.
    QImage untouched = uniformImage(2, 2, qRgb(4, 5, 6));
    tamrel::gaussianBlurImage(untouched, QImage(), 0.05);
    EXPECT_EQ(untouched.pixel(0, 0), qRgb(4, 5, 6));
}
