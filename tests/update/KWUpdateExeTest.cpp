// The version registry and the replacement of the program, against the real
// Firebird server, with a small real executable standing in for the program.
#include "update/KWUpdateExe.h"

#include "db/ProgramFolder.h"
#include "platform/log/SendLog.h"
#include "platform/errors/Errors.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SendLogText.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/update/UpdateTestSupport.h"
#include "tools/AguardeGif.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

// Reaches the component's private operations.
struct TKWUpdateExeInspector {
    static bool IsNewerVersion(const TFileVersionNumber& a, const TFileVersionNumber& b) {
        return TKWUpdateExe::IsNewerVersion(a, b);
    }
    static void ShowUpdateForm(TKWUpdateExe& u, const QString& existing, const QString& found) {
        u.ShowUpdateForm(existing, found);
    }
    // Null until the component has built its notice; the tests use this to tell that no notice was
    // shown.
    static QDialog* Form(TKWUpdateExe& u) { return u.FInternalForm; }
    // Makes the notice's ticks follow quickly, so a test that goes through an update does not wait
    // the nearly four seconds that the untouched interval takes.
    static void ShortNotice(TKWUpdateExe& u) { u.FNoticeTickInterval = 10; }
    // Runs the exchange of the program file by itself, without the database, the checks or the
    // notice that come before it in LoadAppOfDB.
    static bool SwapAndRun(TKWUpdateExe& u) { return u.SwapAndRun(); }
};

namespace {

using namespace kw::test;
using Inspector = TKWUpdateExeInspector;

QString U(const char* s) { return QString::fromUtf8(s); }

// Read and copied, not changed: its own version block says 2022.1.0.5, and a test that needs
// another version restamps a copy.
const QString kProbe = QStringLiteral(KW_UPDATE_PROBE);

// --- Versions ---------------------------------------------------------------------

TEST(UpdateVersions, ComparisonAndText) {
    // The first part that differs, from the left, decides and the parts after it do not count:
    // 2022.2.0.0 is newer than 2022.1.9.9 because 2 > 1. Parts compare as numbers, so 10 is newer
    // than 9, where a comparison of texts would say the reverse. Equal versions are not newer, in
    // either direction.
    const struct {
        TFileVersionNumber a, b;
        bool newer;
    } cases[] = {
        {{2022, 1, 0, 5}, {2022, 1, 0, 5}, false},
        {{2023, 0, 0, 0}, {2022, 9, 9, 9}, true},
        {{2021, 9, 9, 9}, {2022, 0, 0, 0}, false},
        {{2022, 2, 0, 0}, {2022, 1, 9, 9}, true},
        {{2022, 0, 9, 9}, {2022, 1, 0, 0}, false},
        {{2022, 1, 1, 0}, {2022, 1, 0, 9}, true},
        {{2022, 1, 0, 9}, {2022, 1, 1, 0}, false},
        {{2022, 1, 0, 6}, {2022, 1, 0, 5}, true},
        {{2022, 1, 0, 4}, {2022, 1, 0, 5}, false},
        {{2022, 1, 0, 10}, {2022, 1, 0, 9}, true},
        {{2022, 1, 0, 9}, {2022, 1, 0, 10}, false},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, false},
        {{0, 0, 0, 1}, {0, 0, 0, 0}, true},
        {{-1, 0, 0, 0}, {0, 0, 0, 0}, false},  // signed: a negative stored value is older
        {{0, 0, 0, 0}, {-1, 5, 5, 5}, true},
        {{1, -2, 0, 0}, {1, -3, 9, 9}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Inspector::IsNewerVersion(c.a, c.b), c.newer) << c.a.Text().toStdString() << " vs "
                                                                  << c.b.Text().toStdString();
    // Parts are written as plain signed decimals, without padding, so a negative part keeps its
    // sign.
    EXPECT_EQ(TKWUpdateExe::FormatVersion({2022, 1, 0, 5}), "2022.1.0.5");
    EXPECT_EQ(TKWUpdateExe::FormatVersion({-1, 0, -20, 65535}), "-1.0.-20.65535");
}

TEST(UpdateFiles, Md5IsUpperCaseHex) {
    TempDir dir;
    // The expected texts are the standard MD5 values of "abc" and of no input. An empty file thus
    // has a digest like other files, while a file that is not there throws instead of giving one.
    EXPECT_EQ(TKWUpdateExe::GetMd5FromFile(dir.write("abc", "abc")), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(TKWUpdateExe::GetMd5FromFile(dir.write("empty", "")), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_THROW(TKWUpdateExe::GetMd5FromFile(dir.file("missing")), kw::EInOutError);
}

TEST(UpdateFiles, AppForUpdateAndItsVersionComeFromTheFileOnDisk) {
    TempDir dir;
    TKWUpdateExe u;
    const QString running = kw::platform::RunningExecutablePath();
    EXPECT_EQ(u.AppForUpdate(), running);
    // No file has been chosen yet, so this is the version block of the running test program
    // itself.
    EXPECT_EQ(u.VersionMyApplication().Text(), "2022.1.0.5");

    const QString sus = dir.file("kwsus");
    ASSERT_TRUE(CopyRestamped(kProbe, sus, 3, 2, 1, 0, "KWSus"));
    // Choosing a file also sets Sistema: nothing here calls SetSistema, and yet the copy made as
    // KWSus gives kwsSus below.
    u.SetAppForUpdate(sus);
    EXPECT_EQ(u.AppForUpdate(), sus);
    EXPECT_EQ(u.Sistema(), kwsSus);
    EXPECT_EQ(u.VersionMyApplication().Text(), "3.2.1.0");
    ASSERT_TRUE(CopyRestamped(kProbe, sus, 3, 2, 1, 7, "KWSus"));
    EXPECT_EQ(u.VersionMyApplication().Text(), "3.2.1.7");  // no cached value

    // A path that does not exist selects the running program and its row.
    u.SetAppForUpdate(dir.file("nada"));
    EXPECT_EQ(u.AppForUpdate(), running);
    EXPECT_EQ(u.Sistema(), kwsUpload);

    // A file without a version block.
    u.SetAppForUpdate(dir.write("texto", "sem versao"));
    EXPECT_EQ(u.VersionMyApplication().Text(), "0.0.0.0");
}

TEST(UpdateFiles, WithoutDatabaseNameEveryCallSaysSoOnce) {
    ScriptedDialogs dialogs;
    TKWUpdateExe u;
    EXPECT_EQ(u.VersionOnDB().Text(), "0.0.0.0");
    EXPECT_FALSE(u.IsUpdate());
    u.SaveMyAppInDB();
    u.LoadAppOfDB();
    ASSERT_EQ(dialogs.messages.size(), 4);
    for (const auto& m : dialogs.messages) {
        EXPECT_EQ(m.text, "Voce deve indicar o DatabaseName para acesso ao banco de dados");
        EXPECT_EQ(m.icon, kw::platform::ui::MessageIcon::Information);
        EXPECT_EQ(m.buttons, kw::platform::ui::mbOK);
    }
}

// --- Signatures -------------------------------------------------------------------

TEST(UpdateSignature, CoversEveryByteBeforeTheTrailer) {
    using namespace kw::update;
    // Both seeds are made afresh. The file is signed with the first and checked against the public
    // key derived from it; the second plays a signer whose key the check does not hold.
    const QByteArray seed = NewSeed(), other = NewSeed();
    const QByteArray key = PublicKeyOfSeed(seed);
    const QByteArray image = ReadAll(kProbe);
    ASSERT_FALSE(image.isEmpty());

    const QByteArray signedFile = Sign(image, seed);
    EXPECT_EQ(signedFile.size(), image.size() + kSignatureTrailerBytes);
    EXPECT_EQ(SignedImage(signedFile), image);
    EXPECT_EQ(Verify(signedFile, key), SignatureCheck::Valid);
    EXPECT_EQ(Sign(signedFile, seed), signedFile);  // signing again replaces the trailer
    EXPECT_EQ(Verify(image, key), SignatureCheck::Unsigned);
    EXPECT_EQ(Verify(Sign(image, other), key), SignatureCheck::Invalid);
    // An empty key gives an answer of its own, so a lack of configuration can be told from a bad
    // signature.
    EXPECT_EQ(Verify(signedFile, QByteArray()), SignatureCheck::NoKey);
    // One bit is flipped in the first, the middle and the last byte of the image, then in the
    // fourth byte of the trailer. The last case shows that a damaged signature counts as invalid
    // and is not taken for a file without one.
    for (qsizetype at : {qsizetype(0), image.size() / 2, image.size() - 1, image.size() + 3}) {
        QByteArray tampered = signedFile;
        tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
        EXPECT_EQ(Verify(tampered, key), SignatureCheck::Invalid) << at;
    }
    // One byte more at the end and the trailer no longer closes the file, so the file counts as
    // unsigned rather than invalid.
    EXPECT_EQ(Verify(signedFile + "x", key), SignatureCheck::Unsigned);

    // The version block still reads from a signed file, and restamping after
    // signing voids the signature.
    TempDir dir;
    const QString file = dir.write("signed", signedFile);
    EXPECT_EQ(Version(file), "2022.1.0.5");
    auto block = kw::platform::ReadVersionBlock(file);
    ASSERT_TRUE(block);
    // The last part goes from 5 to 6. These bytes lie before the trailer and are covered by it, so
    // a file has to be stamped first and signed afterwards, the order SignedProbe keeps.
    block->fileVersionLS = 6;
    ASSERT_TRUE(kw::platform::WriteVersionBlock(file, *block));
    EXPECT_EQ(Verify(ReadAll(file), key), SignatureCheck::Invalid);

    EXPECT_EQ(KeyFromHex(QString::fromLatin1(key.toHex())), key);
    // Text that is no key gives an empty one instead of throwing: the first is too short, the
    // second has 64 characters but not one hex digit.
    EXPECT_TRUE(KeyFromHex("abc").isEmpty());
    EXPECT_TRUE(KeyFromHex(QString(64, 'g')).isEmpty());
}

// A build with a key of its own uses that key only; a build without one takes
// the settings file's.
TEST(UpdateSignature, WhichKeyDecides) {
    using namespace kw::update;
    const QString built = QString::fromLatin1(PublicKeyOfSeed(NewSeed()).toHex());
    const QString file = QString::fromLatin1(PublicKeyOfSeed(NewSeed()).toHex());
    // Proper hex, but 16 digits make only 8 bytes, so it is refused for its length and not for its
    // characters.
    const QString malformed = QStringLiteral("0123456789abcdef");
    // The settings file's key counts only when the built one is empty. A malformed built key
    // therefore ends in no key at all and does not fall back to the file. Capitals give the same
    // key bytes, as the rows with toUpper() show: the result is turned back into lower-case hex
    // before it is compared.
    const struct {
        const char* name;
        QString built, file;
        QString expected;  // hex of the key that decides, empty for none
        KeySource source;
    } rows[] = {
        {"built, no file key", built, "", built, KeySource::Built},
        {"built and a file key: the built one", built, file, built, KeySource::Built},
        {"built and a file key in capitals", built, file.toUpper(), built, KeySource::Built},
        {"built and a malformed file key", built, malformed, built, KeySource::Built},
        {"no built key, file key", "", file, file, KeySource::File},
        {"no built key, file key in capitals", "", file.toUpper(), file, KeySource::File},
        {"no built key, no file key", "", "", "", KeySource::None},
        {"no built key, malformed file key", "", malformed, "", KeySource::None},
        {"malformed built key: none, the file's is not taken", malformed, file, "", KeySource::None},
    };
    for (const auto& r : rows) {
        const PublisherKeyChoice choice = ChoosePublisherKey(r.built, r.file);
        EXPECT_EQ(QString::fromLatin1(choice.key.toHex()), r.expected) << r.name;
        EXPECT_EQ(choice.source, r.source) << r.name;
    }
}

// --- Wait animation ----------------------------------------------------------------

TEST(UpdateAnimation, TheEmbeddedGifIsTheGeneratedAnimation) {
    // The animation is drawn anew here and the embedded file compared with it pixel by pixel, so a
    // change in the drawing code needs the resource to be made again.
    const kw::tools::IndexedAnimation a = kw::tools::MakeWaitAnimation();
    QImageReader reader(":/kwupdate/aguarde.gif");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), "gif");
    EXPECT_EQ(reader.size(), QSize(100, 30));
    EXPECT_EQ(reader.imageCount(), 10);
    EXPECT_EQ(reader.loopCount(), -1);  // without end
    QFile raw(":/kwupdate/aguarde.gif");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_TRUE(raw.read(6) == "GIF89a");
    for (int f = 0; f < 10; ++f) {
        const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull()) << f;
        // Asked after the frame has been read, as it belongs to that frame. Ten frames of 100 ms
        // make one pass last a second.
        EXPECT_EQ(reader.nextImageDelay(), 100) << f;
        int differing = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 100; ++x) {
                // Frames hold palette indexes row by row: the pixel at x 40, y 2 is entry 2 * 100
                // + 40 = 240, and the palette turns it into a colour. Differences are counted and
                // reported once a frame, since an expectation for each pixel could print 3000
                // failures.
                const auto& rgb = a.palette[a.frames[f][y * 100 + x]];
                if (image.pixel(x, y) != qRgb(rgb[0], rgb[1], rgb[2])) ++differing;
            }
        EXPECT_EQ(differing, 0) << "frame " << f;
    }
    // Frames differ (the ring turns) and hold both the dots and the blue word.
    EXPECT_NE(a.frames[0], a.frames[1]);
    // The search covers the columns from 40 on, and one pixel with the index is enough. The goto
    // leaves both loops at once and jumps past the failure below them.
    for (int x = 40; x < 100; ++x)
        for (int y = 0; y < 30; ++y)
            if (a.frames[0][y * 100 + x] == 31) goto word_found;
    ADD_FAILURE() << "no word drawn";
word_found:;
}

TEST(UpdateAnimation, GifWriterRoundTripsNoisyPictures) {
    // Enough distinct runs to fill the code table and clear it.
    kw::tools::IndexedAnimation a;
    a.width = 300;
    a.height = 200;
    a.delayCentiseconds = 7;
    // 200 colours are not one of the power-of-two sizes a GIF colour table can have, so the writer
    // has to cope with a palette that does not fill its table. The third component wraps at 256 (i
    // = 40 gives 280, stored as 24), but the first differs in each entry, so no two colours are
    // alike and a wrong index shows.
    for (int i = 0; i < 200; ++i)
        a.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 7)});
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator rng(42);
    for (int f = 0; f < 2; ++f) {
        std::vector<std::uint8_t> frame(300 * 200);
        // The first frame is noise: among 60000 random pixels of 200 colours few runs repeat, and
        // GIF's limit of 4096 codes is soon reached. The second is regular, so long runs do
        // repeat: pixel 610 is in row 2 and 610 % 7 is 1, which gives index 3. Together they try
        // both ends of the compression.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(f == 0 ? rng.bounded(200) : (i / 300 + i % 7) % 200);
        a.frames.push_back(frame);
    }
    const std::vector<std::uint8_t> gif = kw::tools::EncodeGif(a);
    QByteArray bytes(reinterpret_cast<const char*>(gif.data()), static_cast<qsizetype>(gif.size()));
    QBuffer buffer(&bytes);
    // The reader works on the buffer, and the buffer on bytes, so both have to live until the last
    // frame is read. The frames are read in the order they were added.
    QImageReader reader(&buffer, "gif");
    for (int f = 0; f < 2; ++f) {
        const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(300, 200)) << f;
        int differing = 0;
        for (int i = 0; i < 300 * 200; ++i) {
            const auto& rgb = a.palette[a.frames[f][i]];
            if (image.pixel(i % 300, i / 300) != qRgb(rgb[0], rgb[1], rgb[2])) ++differing;
        }
        EXPECT_EQ(differing, 0) << "frame " << f;
    }
}

// --- Notice window -----------------------------------------------------------------

TEST(UpdateNotice, LayoutTextsAndClosingOnTheFourthTick) {
    // ShowUpdateForm returns only when the notice has closed, so its looks cannot be checked after
    // the call. The timer set up here does it from within the notice's own event loop.
    TKWUpdateExe u;
    bool inspected = false;
    // Looked at once the notice is on the screen (its modal loop runs this
    // timer meanwhile).
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QDialog* form = Inspector::Form(u);
        // As long as the notice is not there or not visible, the timer tries again 10 ms later.
        // The flag keeps the checks from running twice and, tested after the call, proves that
        // they ran at all.
        if (!form || !form->isVisible() || inspected) return;
        look.stop();
        inspected = true;
        EXPECT_TRUE(form->isModal());
        EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(form->size(), QSize(478, 147));
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            // Two pixels off the centre, both axes added together, are allowed: halving an odd
            // size such as the height of 147 has to round.
            EXPECT_LE((form->geometry().center() - s->availableGeometry().center()).manhattanLength(), 2);
        }

        auto child = [form](const char* name) { return form->findChild<QWidget*>(QLatin1String(name)); };
        auto label = [form](const char* name) { return form->findChild<QLabel*>(QLatin1String(name)); };
        // The checks below use these pointers without asking again. A failing ASSERT leaves only
        // this lambda: the notice still runs to its end, and ShowUpdateForm returns as usual.
        ASSERT_TRUE(child("FInternalPanel") && child("FInternalPanelTopo") && label("FInternalLabelTopo") &&
                    label("FInternalLabelInfo") && label("FInternalLabelVersion") && label("FInternalImage"));
        EXPECT_EQ(child("FInternalPanel")->geometry(), QRect(0, 0, 478, 147));
        // A margin of 5 on either side: 5 + 468 + 5 = 478. The title label keeps 3 inside this bar
        // in the same way, 3 + 462 + 3 = 468 across and 3 + 35 + 3 = 41 down.
        EXPECT_EQ(child("FInternalPanelTopo")->geometry(), QRect(5, 5, 468, 41));
        EXPECT_EQ(child("FInternalPanelTopo")->palette().color(QPalette::Window), QColor(0, 0, 128));
        EXPECT_EQ(child("FInternalPanel")->palette().color(QPalette::Window), QColor(Qt::white));

        QLabel* topo = label("FInternalLabelTopo");
        EXPECT_EQ(topo->text(), U("Atualização de módulos Kwentra"));
        EXPECT_EQ(topo->geometry(), QRect(3, 3, 462, 35));
        EXPECT_EQ(topo->alignment(), Qt::AlignCenter);
        EXPECT_TRUE(topo->font().bold());
        EXPECT_EQ(topo->font().pointSize(), 12);
        EXPECT_EQ(topo->palette().color(QPalette::WindowText), QColor(Qt::white));

        QLabel* info = label("FInternalLabelInfo");
        EXPECT_EQ(info->text(), U("Os sistema está sendo atualizado...\n\rAguarde enquanto o mesmo fecha "
                                  "automaticamente..."));
        EXPECT_EQ(info->geometry(), QRect(5, 52, 468, 39));
        EXPECT_EQ(info->font().pixelSize(), 13);
        EXPECT_FALSE(info->font().bold());

        QLabel* version = label("FInternalLabelVersion");
        EXPECT_EQ(version->text(), U("Versão existente: [ 2022.1.0.5 ]      Versão encontrada: [ 2022.1.0.10 ]"));
        EXPECT_TRUE(version->font().bold());
        EXPECT_EQ(version->geometry().left(), 5);
        EXPECT_EQ(version->geometry().width(), 468);
        // QRect::bottom() is the last row inside the rectangle, hence the final 1: the label ends
        // at row 141 and leaves five rows below it. Its top is not tested against a number of its
        // own; the image is measured against it instead.
        EXPECT_EQ(version->geometry().bottom(), 147 - 2 - 3 - 1);

        QLabel* image = label("FInternalImage");
        EXPECT_EQ(image->geometry().top(), 94);
        // bottom() + 1 is the first row under the image, and three more rows separate it from the
        // version label. The image's height therefore follows from the label's top.
        EXPECT_EQ(image->geometry().bottom() + 1 + 3, version->geometry().top());
        EXPECT_EQ(image->geometry().width(), 474);
        ASSERT_NE(image->movie(), nullptr);
        EXPECT_EQ(image->movie()->state(), QMovie::Running);
        EXPECT_EQ(image->movie()->frameCount(), 10);

        // Leaves a picture of the notice in the build folder for a person to look at; the check
        // fails when it cannot be written.
        EXPECT_TRUE(form->grab().save(QStringLiteral(KW_BINARY_DIR "/update-notice.png")));
    });
    look.start();
    QElapsedTimer t;
    t.start();
    Inspector::ShowUpdateForm(u, "2022.1.0.5", "2022.1.0.10");
    const qint64 shown = t.elapsed();
    EXPECT_TRUE(inspected);
    // Qt lets a coarse timer be about 5 % off, so four ticks may be over after some 3800 ms. The
    // bound lies below that, yet well above the 3150 ms that three late ticks could take. The
    // upper bound leaves room for a slow machine.
    EXPECT_GE(shown, 3700);  // four ticks of a coarse 1 s timer
    EXPECT_LT(shown, 6000);
    ASSERT_NE(Inspector::Form(u), nullptr);  // kept, hidden, owned by the component
    EXPECT_FALSE(Inspector::Form(u)->isVisible());
}

// --- With the database --------------------------------------------------------------

class UpdateDb : public ::testing::Test {
protected:
    // The updated program is started detached and so is not a direct child of this process. A
    // subreaper inherits such a process when its parent ends, which lets ReapChild wait for it by
    // number. The setting belongs to the process, so once for the suite is enough.
    static void SetUpTestSuite() { BecomeSubreaper(); }

    void SetUp() override {
        db = FirebirdConnection();
        db->Open();
        // The database outlives a single test, so rows left by an earlier one have to go before
        // this one counts or reads them.
        db->Execute("DELETE FROM KW_VERSOES", nullptr);
        // Makes the temporary folder the program's own, where the kwupload.ini written by UseKey
        // is looked for.
        kw::db::SetProgramFolder(dir.path());
        u.SetDatabaseName(db.get());
        ShortNotice();
    }
    void TearDown() override {
        // A program started from the folder has to end before the folder goes: dir is a member and
        // is removed only when the fixture is destroyed, after this call.
        EndProcessesIn(dir.path());
        kw::db::SetProgramFolder(QString());
    }
    QString Log() const { return SendLogText(); }
    // Digests of refused files are kept here, below the test's own configuration folder. Cases of
    // one test can store the same bytes again, and a digest remembered from an earlier case would
    // keep the later one from fetching them.
    void ForgetRefusals() { QFile::remove(home.file("config/kwentra/kwupload.atualizacoes-recusadas")); }
    void ShortNotice() { Inspector::ShortNotice(u); }
    void UseKey(const QByteArray& publicKey) {
        // The whole file is replaced, not just the key. A test that needs a further setting has to
        // write the key and that setting together, after this call.
        WriteAll(dir.file("kwupload.ini"), "[update]\nPublicKey=" + publicKey.toHex() + "\n");
    }
    QString Program(unsigned build) {
        const QString p = dir.file("kwupload");
        EXPECT_TRUE(CopyRestamped(kProbe, p, 1, 0, 0, build));
        return p;
    }
    QByteArray SignedProbe(unsigned build, const QByteArray& seed, const QString& software = QString()) {
        // Stamped first and signed last, as the signature covers the version block too. The
        // scratch file is removed again, so the program folder holds nothing that a test did not
        // put there itself.
        const QString tmp = dir.file("signing");
        EXPECT_TRUE(CopyRestamped(kProbe, tmp, 1, 0, 0, build, software));
        const QByteArray bytes = kw::update::Sign(ReadAll(tmp), seed);
        QFile::remove(tmp);
        return bytes;
    }

    // The order of the members counts. home exists before the two variables that point into it,
    // and those are set before the component is built. The component comes last, so it is
    // destroyed before the connection whose plain pointer it was given.
    TempDir dir, home;
    ScopedEnv state{"XDG_STATE_HOME", home.file("state")};
    ScopedEnv config{"XDG_CONFIG_HOME", home.file("config")};
    ScriptedDialogs dialogs;
    std::unique_ptr<kw::platform::sql::SqlConnection> db;
    TKWUpdateExe u;
};

TEST_F(UpdateDb, VersionOnDBConvertsTheStoredText) {
    u.SetSistema(kwsUpload);
    EXPECT_EQ(u.VersionOnDB().Text(), "0.0.0.0");  // no row
    EXPECT_FALSE(u.IsUpdate());

    // The parts are signed 32-bit numbers, and the fourth and fifth rows try both of their limits.
    // Spaces and a plus sign before a number are accepted: " 7. +8.-9.-10" reads as 7.8.-9.-10.
    const struct {
        const char* stored;
        const char* version;
    } good[] = {
        {"2022.1.0.5", "2022.1.0.5"},
        {"2022.1.0.10", "2022.1.0.10"},
        {" 7. +8.-9.-10", "7.8.-9.-10"},
        {"-2147483648.0.0.-1", "-2147483648.0.0.-1"}, {"0.0.0.2147483647", "0.0.0.2147483647"},
    };
    for (const auto& g : good) {
        PutVersionRow(*db, kwsUpload, QString::fromUtf8(g.stored), "x", "X");
        EXPECT_EQ(u.VersionOnDB().Text(), g.version) << g.stored;
    }
    // Another program's row is not this one's.
    PutVersionRow(*db, kwsSus, QStringLiteral("9.9.9.9"), "x", "X");
    EXPECT_EQ(u.VersionOnDB().Text(), "0.0.0.0");

    // A row that is there but does not hold four numbers throws, NULL and empty text included,
    // whereas no row at all reads as 0.0.0.0. A space is refused after the last number, though
    // accepted before one, and 99999999999 is beyond the 32-bit limit of 2147483647.
    const std::optional<QString> bad[] = {QStringLiteral("2022.1"), QString(""), std::nullopt,
                                          QStringLiteral("abc.1.0.0"), QStringLiteral("1.2.3.4.5"),
                                          QStringLiteral("1.2.3.4 "), QStringLiteral("99999999999.0.0.0"),
                                          QStringLiteral("1..3.4")};
    for (const auto& b : bad) {
        PutVersionRow(*db, kwsUpload, b, "x", "X");
        const std::string what = b ? b->toStdString() : "NULL";
        EXPECT_THROW(u.VersionOnDB(), kw::EConvertError) << what;
        EXPECT_THROW(u.IsUpdate(), kw::EConvertError) << what;
        EXPECT_THROW(u.SaveMyAppInDB(), kw::EConvertError) << what;
        EXPECT_THROW(u.LoadAppOfDB(), kw::EConvertError) << what;
    }
    // The conversion error goes to the caller as an exception and is not shown as well. A
    // statement that the database refuses is handled differently: SaveMyAppInDB reports that one
    // itself, as the next test checks.
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
    EXPECT_EQ(Inspector::Form(u), nullptr);  // no notice
}

TEST_F(UpdateDb, SaveMyAppInDBStoresOnlyANewerSignedFile) {
    const QByteArray seed = kw::update::NewSeed();
    UseKey(kw::update::PublicKeyOfSeed(seed));
    enum class Signing { Own, None, OtherKey };
    struct Case {
        const char* name;
        const char* fileName;
        unsigned build;              // the file's version is 2022.1.0.<build>; 0: no version block
        const char* stored;          // existing row's VERSAO, nullptr: no row
        bool stores;
        bool message;
        Signing signing = Signing::Own;
        const char* logged = nullptr;  // why nothing was stored, as the log says
    };
    // The file name with the Cyrillic letter is what makes the database refuse the statement:
    // those two rows equal the first two in everything else. In the second row build 10 must count
    // as newer than 9. The unsigned rows would store as well if the signature did not matter.
    const Case cases[] = {
        {"empty table inserts", "kwupload", 5, nullptr, true, false},
        {"older row is updated (numeric compare)", "kwupload", 10, "2022.1.0.9", true, false},
        {"equal row stays", "kwupload", 5, "2022.1.0.5", false, false},
        {"newer row stays", "kwupload", 5, "2022.1.0.6", false, false},
        {"file without version next to an empty table", "semversao", 0, nullptr, false, false},
        {"failing INSERT shows the save message", "kwupload-\xd0\xb6", 5, nullptr, false, true},
        {"failing UPDATE shows the save message", "kwupload-\xd0\xb6", 10, "2022.1.0.9", false, true},
        {"an unsigned running file stores nothing and says why", "kwupload", 5, nullptr, false, false,
         Signing::None, "não está assinado"},
        {"an unsigned file does not replace an older row", "kwupload", 10, "2022.1.0.9", false, false,
         Signing::None, "não está assinado"},
        {"a file signed by another key stores nothing", "kwupload", 5, nullptr, false, false, Signing::OtherKey,
         "assinatura"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        // Each case starts with an empty log, so a line found at the end comes from this case and
        // not from an earlier one.
        QFile::remove(kw::platform::log::LogFilePath());
        const QString file = dir.file(QString::fromUtf8(c.fileName));
        if (c.build) ASSERT_TRUE(CopyRestamped(kProbe, file, 2022, 1, 0, c.build));
        else WriteAll(file, "no version block here");
        // Signing comes after the stamping above, which would void it. The other key is made on
        // the spot: that signature is well formed, but its key is not the one UseKey configured.
        if (c.signing != Signing::None)
            WriteAll(file, kw::update::Sign(ReadAll(file),
                                            c.signing == Signing::Own ? seed : kw::update::NewSeed()));
        u.SetAppForUpdate(file);
        // SetAppForUpdate chooses a Sistema from the file, so the wanted one is set after it and
        // holds for the file without a version block too.
        u.SetSistema(kwsUpload);
        db->Execute("DELETE FROM KW_VERSOES", nullptr);
        if (c.stored) PutVersionRow(*db, kwsUpload, QString::fromLatin1(c.stored), "old bytes", "OLD");
        // IsUpdate looks the other way from the save: it is true when the row is newer than the
        // file, which here is the row 2022.1.0.6 against the file 2022.1.0.5. The null pointer is
        // tested first, for the cases without a row.
        EXPECT_EQ(u.IsUpdate(), c.stored && QString(c.stored) == "2022.1.0.6");

        u.SaveMyAppInDB();

        const auto rows = VersionRows(*db);
        if (c.stores) {
            ASSERT_EQ(rows.size(), 1u);
            const QByteArray bytes = ReadAll(file);
            EXPECT_EQ(rows[0].software, 13);
            EXPECT_EQ(rows[0].versao, QStringLiteral("2022.1.0.%1").arg(c.build));
            EXPECT_EQ(rows[0].nome, QString::fromUtf8(c.fileName));
            EXPECT_EQ(rows[0].md5.trimmed(), Md5Hex(bytes));  // a CHAR column, padded
            EXPECT_EQ(rows[0].data.toDate(), QDate::currentDate());
            EXPECT_TRUE(rows[0].executavel == bytes);
            // The row now has the file's own version, so the program that stored itself is not
            // offered an update to itself.
            EXPECT_FALSE(u.IsUpdate());
        } else if (c.stored) {
            ASSERT_EQ(rows.size(), 1u);
            // Version and bytes are both checked: a refused or failing save has to leave the old
            // row whole, not half changed.
            EXPECT_EQ(rows[0].versao, c.stored);
            EXPECT_EQ(rows[0].executavel, "old bytes");
        } else {
            EXPECT_TRUE(rows.empty());
        }
        if (c.message) {
            ASSERT_EQ(dialogs.messages.size(), 1);
            EXPECT_TRUE(dialogs.messages[0].text.startsWith(
                U("Ocorreu um erro durante o salvamento do executável no banco de dados\r\nErro : ")))
                << dialogs.messages[0].text.toStdString();
            // The fixed opening has 77 characters, so more than 80 can only be reached with text
            // after it.
            EXPECT_GT(dialogs.messages[0].text.size(), 80);  // the database's own text follows
            EXPECT_EQ(dialogs.messages[0].icon, kw::platform::ui::MessageIcon::Information);
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
        }
        if (c.logged) {
            EXPECT_TRUE(Log().contains(U("não foi gravado no banco de dados"))) << Log().toStdString();
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.logged))) << Log().toStdString();
        }
    }
}

TEST_F(UpdateDb, LoadAppOfDBPutsOnlyACheckedNewerFileInPlace) {
    const QByteArray seed = kw::update::NewSeed(), otherSeed = kw::update::NewSeed();
    const QByteArray key = kw::update::PublicKeyOfSeed(seed);
    const bool root = ::geteuid() == 0;

    enum class Blob { Signed, Empty, Unsigned, OtherKey, SameVersion, OtherProgram };
    struct Case {
        const char* name;
        Blob blob;
        bool goodMd5 = true;
        bool withKey = true;
        const char* stored = "1.0.0.2";
        const char* arrange = "";    // "stale-backup", "locked-backup", "new-is-folder", "read-only-folder",
                                     // "disabled"
        bool replaced = false;
        const char* message = nullptr;  // a part of the load message's error text
    };
    const Case cases[] = {
        {"replaces, keeps the backup and starts the new program", Blob::Signed, true, true, "1.0.0.2", "",
         true},
        {"an older backup is replaced", Blob::Signed, true, true, "1.0.0.2", "stale-backup", true},
        {"equal versions change nothing", Blob::Signed, true, true, "1.0.0.1"},
        {"an empty blob changes nothing", Blob::Empty},
        {"wrong digest", Blob::Signed, false, true, "1.0.0.2", "", false, "MD5"},
        {"unsigned file", Blob::Unsigned, true, true, "1.0.0.2", "", false, "assinada"},
        {"signed by another key", Blob::OtherKey, true, true, "1.0.0.2", "", false, "assinatura"},
        {"no key configured", Blob::Signed, true, false, "1.0.0.2", "", false, "chave"},
        {"the file is not newer than the program", Blob::SameVersion, true, true, "1.0.0.2", "", false,
         "1.0.0.1"},
        {"a signed executable of another program of the suite", Blob::OtherProgram, true, true, "1.0.0.2", "",
         false, "outro programa"},
        {"the new file cannot be created", Blob::Signed, true, true, "1.0.0.2", "new-is-folder", false,
         "File exists"},
        {"a link left in the new file's place is not followed", Blob::Signed, true, true, "1.0.0.2",
         "leftover-link", true},
        {"a backup that cannot be removed is reported and the new file goes", Blob::Signed, true, true,
         "1.0.0.2", "locked-backup", false, "kwupload.bkp"},
        {"a folder that cannot be written: said in the log, nothing fetched", Blob::Signed, true, true, "1.0.0.2",
         "read-only-folder"},
        {"turned off in kwupload.ini", Blob::Signed, true, true, "1.0.0.2", "disabled"},
    };
    for (const Case& c : cases) {
        const QString arrange = QString::fromLatin1(c.arrange);
        if (arrange == "read-only-folder" && root) continue;  // root writes anywhere
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        ForgetRefusals();
        // Cases share one folder, so whatever the last one left goes first. Some leave folders in
        // a file's place, which QFile::remove does not take, hence the two ways.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFileInfo info(dir.file(name));
            if (info.isDir()) QDir(info.filePath()).removeRecursively();
            else QFile::remove(info.filePath());
        }
        // A component for each case: the notice and the request to end stay with the object, and
        // those of an earlier case would be seen in this one.
        TKWUpdateExe load;
        Inspector::ShortNotice(load);
        load.SetDatabaseName(db.get());
        const QString p = Program(1);
        load.SetAppForUpdate(p);
        ASSERT_EQ(load.Sistema(), kwsUpload);
        const QByteArray oldBytes = ReadAll(p);
        // A program of the group of the users who send (root gives it).
        if (root) {
            // The owner stays (-1) and the group becomes another than the one a file created here
            // would get by itself, so the comparison of groups further down shows that the new
            // file took it over.
            ASSERT_EQ(::chown(QFile::encodeName(p).constData(), uid_t(-1), 64991), 0);
        }
        if (c.withKey) UseKey(key);

        QByteArray blob;
        switch (c.blob) {
            case Blob::Signed: blob = SignedProbe(2, seed); break;
            case Blob::Empty: break;
            // The signed file with its trailer cut off: the same image, so nothing but the
            // signature tells it from the case that succeeds.
            case Blob::Unsigned: blob = kw::update::SignedImage(SignedProbe(2, seed)); break;
            case Blob::OtherKey: blob = SignedProbe(2, otherSeed); break;
            case Blob::SameVersion: blob = SignedProbe(1, seed); break;
            case Blob::OtherProgram: blob = SignedProbe(2, seed, "KWSus"); break;
        }
        // The digest is normally that of the blob itself, so an unsigned or wrongly signed file
        // gets past the MD5 check and is refused for its signature. The wrong-digest case does the
        // reverse: a good file next to a digest of other bytes.
        PutVersionRow(*db, kwsUpload, QString::fromLatin1(c.stored), blob,
                      c.goodMd5 ? Md5Hex(blob) : Md5Hex("something else"));
        if (arrange == "stale-backup") WriteAll(p + ".bkp", "stale");
        if (arrange == "locked-backup") {
            // A folder with something in it can be deleted neither as a file nor as an empty
            // folder, also by root, for whom file permissions would be no obstacle. The case of
            // the new file uses the same means.
            QDir().mkpath(p + ".bkp/inside");
        }
        if (arrange == "new-is-folder") QDir().mkpath(p + "_/inside");
        if (arrange == "leftover-link") {
            // The link's target does not exist. Opening the path through the link would create
            // "elsewhere", and its absence is checked after the update.
            ASSERT_TRUE(QFile::link(dir.file("elsewhere"), p + "_"));
        }
        if (arrange == "disabled")
            WriteAll(dir.file("kwupload.ini"), "[update]\nPublicKey=" + key.toHex() + "\nEnabled=0\n");
        if (arrange == "read-only-folder") ::chmod(QFile::encodeName(dir.path()).constData(), 0555);

        load.LoadAppOfDB();
        // The second call uses the same component and meets the same closed folder; the count of
        // log lines below must still be one.
        if (arrange == "read-only-folder") load.LoadAppOfDB();  // said once

        // Write permission comes back before the first check: a failing ASSERT leaves the test at
        // once, and a closed folder could then not be emptied and removed.
        if (arrange == "read-only-folder") ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        if (c.replaced) {
            EXPECT_EQ(Version(p), "1.0.0.2");
            EXPECT_TRUE(ReadAll(p) == blob);
            // The backup is the old program's file, so its permissions and its group, compared
            // below, are the ones the new file has to carry.
            EXPECT_TRUE(ReadAll(p + ".bkp") == oldBytes);
            EXPECT_FALSE(QFileInfo::exists(p + "_"));
            EXPECT_TRUE(QFileInfo(p).isExecutable());
            EXPECT_EQ(QFile::permissions(p), QFile::permissions(p + ".bkp"));
            struct stat now {}, before {};
            ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &now), 0);
            ASSERT_EQ(::stat(QFile::encodeName(p + ".bkp").constData(), &before), 0);
            EXPECT_EQ(now.st_gid, before.st_gid);
            EXPECT_TRUE(load.EndRequested());
            EXPECT_FALSE(QFileInfo::exists(dir.file("elsewhere")));
            // The new program was started, detached, from its path.
            EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(p + ".started"); }, 10000));
            // The started probe writes its process number, its working folder and the descriptors
            // it found open, one to a line. An empty third line thus means that it inherited none.
            const QList<QByteArray> started = ReadAll(p + ".started").split('\n');
            ASSERT_GE(started.size(), 3);
            EXPECT_TRUE(ReapChild(static_cast<pid_t>(started[0].toInt()), 10000));
            EXPECT_EQ(QString::fromLocal8Bit(started[1]), QDir::currentPath());
            // Nothing this process holds open (the database socket) lives on in it.
            EXPECT_EQ(started[2].trimmed(), "") << "inherited descriptors";
        } else {
            EXPECT_TRUE(ReadAll(p) == oldBytes);
            EXPECT_EQ(Version(p), "1.0.0.1");
            EXPECT_FALSE(load.EndRequested());
            EXPECT_FALSE(QFileInfo::exists(p + ".started"));
            // In that case the test's own folder still stands in the backup's place, so its
            // presence proves nothing. The same holds for the new file's name below.
            if (arrange != "locked-backup") {
                EXPECT_FALSE(QFileInfo::exists(p + ".bkp"));
            }
            if (arrange != "new-is-folder") {
                EXPECT_FALSE(QFileInfo::exists(p + "_"));  // never left behind, checked or not
            }
        }
        QString expected = QString::fromUtf8(c.message ? c.message : "");
        // The settings file has no key in this case, so a key that is there nonetheless is the
        // built one. The blob, signed with the test's seed, then fails against that key, and the
        // error speaks of the signature instead of a lacking key.
        if (!c.withKey && !TKWUpdateExe::PublisherKey().isEmpty())
            expected = QStringLiteral("assinatura");  // a build with a release key of its own
        if (c.message) {
            ASSERT_EQ(dialogs.messages.size(), 1);
            const QString text = dialogs.messages[0].text;
            EXPECT_TRUE(text.startsWith(U("Ocorreu um erro durante o carregamento da nova versão \r\nErro : ")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(expected)) << text.toStdString();
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
        }
        if (arrange == "read-only-folder") {
            EXPECT_EQ(Log().count(U("não pode ser gravada por este usuário")), 1) << Log().toStdString();
        }
        // The notice was shown exactly when a newer stored version was to be
        // put in place.
        EXPECT_EQ(Inspector::Form(load) != nullptr,
                  QString(c.stored) != "1.0.0.1" && arrange != "read-only-folder" && arrange != "disabled");
        // No program started in this case may run on into the next, which empties the folder and
        // uses the same paths.
        EndProcessesIn(dir.path());
    }
}

// A refused version is remembered by its digest: while the row keeps it, no
// notice, no download, a line in the log; a changed row is tried again.
TEST_F(UpdateDb, RefusedVersionIsNotFetchedAgainWhileTheRowIsUnchanged) {
    const QByteArray seed = kw::update::NewSeed();
    UseKey(kw::update::PublicKeyOfSeed(seed));
    const QString p = Program(1);
    // Stored with its correct digest below, so the first refusal is for the signature alone.
    const QByteArray unsignedBlob = kw::update::SignedImage(SignedProbe(2, seed));
    PutVersionRow(*db, kwsUpload, "1.0.0.2", unsignedBlob, Md5Hex(unsignedBlob));
    auto load = [&] {
        // Each call makes a new component, as a new start of the program would. What the second
        // one knows of the refusal can therefore come only from the disk, not from the object.
        auto t = std::make_unique<TKWUpdateExe>();
        Inspector::ShortNotice(*t);
        t->SetDatabaseName(db.get());
        t->SetAppForUpdate(p);
        t->LoadAppOfDB();
        return t;
    };
    {
        auto first = load();
        EXPECT_NE(Inspector::Form(*first), nullptr);
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.messages[0].text.contains(U("não está assinada")));
    }
    dialogs.messages.clear();
    QFile::remove(kw::platform::log::LogFilePath());
    {
        auto again = load();
        EXPECT_EQ(Inspector::Form(*again), nullptr);  // no notice
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
        EXPECT_FALSE(QFileInfo::exists(p + "_"));
        EXPECT_TRUE(Log().contains(U("já foi recusada"))) << Log().toStdString();
        // The log names the digest, which tells a reader which stored file is being passed over.
        EXPECT_TRUE(Log().contains(Md5Hex(unsignedBlob))) << Log().toStdString();
    }
    // The publisher stores a good one: it is fetched and put in place.
    const QByteArray good = SignedProbe(2, seed);
    PutVersionRow(*db, kwsUpload, "1.0.0.2", good, Md5Hex(good));
    auto third = load();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
    EXPECT_TRUE(ReadAll(p) == good);
    EXPECT_TRUE(third->EndRequested());
}

TEST_F(UpdateDb, RowLargerThanTheLimitIsRefusedBeforeItIsFetched) {
    const QByteArray seed = kw::update::NewSeed();
    UseKey(kw::update::PublicKeyOfSeed(seed));
    const QString p = Program(1);
    // 64 * 1024 * 1024 is 67108864, the figure the message has to name; the signed probe in front
    // takes the row above it. The digest stored with it is right, so it gives no reason of its own
    // to refuse.
    const QByteArray huge = SignedProbe(2, seed) + QByteArray(64 * 1024 * 1024, 'x');
    PutVersionRow(*db, kwsUpload, "1.0.0.2", huge, Md5Hex(huge));
    u.SetAppForUpdate(p);
    u.LoadAppOfDB();
    EXPECT_EQ(Inspector::Form(u), nullptr);  // refused before the notice and the download
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains("67108864")) << dialogs.messages[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(p + "_"));
    EXPECT_EQ(Version(p), "1.0.0.1");
    EXPECT_FALSE(u.EndRequested());
}

TEST_F(UpdateDb, CheckIsSkippedWhileAnotherHoldsTheLock) {
    const QByteArray seed = kw::update::NewSeed();
    UseKey(kw::update::PublicKeyOfSeed(seed));
    const QString p = Program(1);
    const QByteArray good = SignedProbe(2, seed);
    PutVersionRow(*db, kwsUpload, "1.0.0.2", good, Md5Hex(good));
    TKWUpdateExe holder;
    // The holder gets the program's path but no database: the lock depends on the path alone. Both
    // components live in one process, so the lock has to keep two objects apart and not just two
    // processes.
    holder.SetAppForUpdate(p);
    ASSERT_TRUE(holder.TryLock());
    u.SetAppForUpdate(p);
    EXPECT_FALSE(u.TryLock());
    u.LoadAppOfDB();
    // A good newer file waits in the row, so without the lock this call would show the notice and
    // replace the program. Instead it leaves the file as it is and says why in the log.
    EXPECT_EQ(Inspector::Form(u), nullptr);
    EXPECT_EQ(Version(p), "1.0.0.1");
    EXPECT_FALSE(QFileInfo::exists(p + "_"));
    EXPECT_TRUE(Log().contains(U("Outra instância"))) << Log().toStdString();
    holder.Unlock();
    // Succeeds once the holder has let go, which shows that the holder was what stood in the way.
    EXPECT_TRUE(u.TryLock());
    u.Unlock();
}

// LoadAppOfDB on another thread than the component's: the notice is shown on
// the component's thread while the caller waits; when the program ends
// meanwhile (the flag raised, the component's thread no longer answering),
// the caller stops waiting and the program stays as it was.
TEST_F(UpdateDb, LoadAppOfDBOnAnotherThreadShowsTheNoticeOnTheComponentsThread) {
    const QByteArray seed = kw::update::NewSeed();
    UseKey(kw::update::PublicKeyOfSeed(seed));
    const QByteArray good = SignedProbe(2, seed);
    struct Row {
        const char* what;
        bool ending;  // the program ends before the notice is shown
    };
    for (const Row& r : {Row{"the window's thread answers", false}, Row{"the program ends meanwhile", true}}) {
        SCOPED_TRACE(r.what);
        PutVersionRow(*db, kwsUpload, "1.0.0.2", good, Md5Hex(good));
        // Written anew for each row, since the first one ends with the program replaced by
        // 1.0.0.2.
        const QString p = Program(1);
        QFile::remove(kw::platform::log::LogFilePath());
        // In the second row the flag is up before the worker starts, so the call finds it raised
        // whenever it looks. The component gets only a pointer, and the flag is therefore declared
        // before it and outlives it.
        std::atomic<bool> ending{r.ending};
        TKWUpdateExe t;
        Inspector::ShortNotice(t);
        t.SetDatabaseName(db.get());
        t.SetAppForUpdate(p);
        t.SetPedidoDeParada(&ending);
        std::atomic<bool> done{false};
        // The worker has the connection to itself until it is joined; this thread meanwhile does
        // no more than wait or run events.
        std::thread worker([&] {
            t.LoadAppOfDB();
            done = true;
        });
        // The component's thread runs its loop only when the program goes on.
        const auto finished = [&] { return done.load(); };
        // WaitUntil merely sleeps, so a notice handed to this thread stays undelivered when the
        // program ends; qWaitFor runs events and lets it open. The loop after this check keeps
        // running events even when the wait failed, because a worker still waiting for this thread
        // would make join() block for good.
        EXPECT_TRUE(r.ending ? WaitUntil(finished, 30000) : QTest::qWaitFor(finished, 30000)) << "the update still waits";
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        QCoreApplication::processEvents();  // what was handed over meanwhile
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
        if (r.ending) {
            EXPECT_EQ(Inspector::Form(t), nullptr);  // not shown afterwards either
            EXPECT_EQ(Version(p), "1.0.0.1");
            EXPECT_FALSE(QFileInfo::exists(p + "_"));
            EXPECT_FALSE(t.EndRequested());
            EXPECT_TRUE(Log().contains(U("sendo encerrado"))) << Log().toStdString();
        } else {
            ASSERT_NE(Inspector::Form(t), nullptr);
            // Qt allows widgets in the main thread only, so the notice must belong to this thread
            // although the worker asked for it.
            EXPECT_EQ(Inspector::Form(t)->thread(), QThread::currentThread());
            EXPECT_TRUE(ReadAll(p) == good);
            EXPECT_TRUE(t.EndRequested());
        }
        EndProcessesIn(dir.path());
        QFile::remove(p + ".bkp");
    }
}

TEST_F(UpdateDb, ProgramFileIsNeverLeftMissing) {
    // Nothing took the program's name: the backup goes back to it.
    const QString p = Program(1);
    u.SetAppForUpdate(p);
    const QByteArray bytes = ReadAll(p);
    // No new file was put beside the program, so after the program has moved to its backup name
    // there is nothing to take its place. The call has to say false and undo the first step, which
    // leaves the same bytes under the old name and no backup.
    EXPECT_FALSE(Inspector::SwapAndRun(u));
    EXPECT_TRUE(ReadAll(p) == bytes);
    EXPECT_FALSE(QFileInfo::exists(p + ".bkp"));
}

}  // namespace
