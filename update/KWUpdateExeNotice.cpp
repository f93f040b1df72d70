// TKWUpdateExe: the notice window shown while a newer version is put in
// place, on the component's thread whichever thread asks for it.

#include "update/KWUpdateExe.h"

#include "update/KWUpdateExeInternal.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>

using kw::update::detail::EEnding;

namespace {

// A panel with a raised outer and a lowered inner bevel, one pixel each.
class TBevelPanel final : public QFrame {
public:
    // The margins match the two bevel lines. Children here are placed by hand, so kBevel in
    // ShowUpdateForm repeats the same 2 pixels.
    explicit TBevelPanel(QWidget* parent) : QFrame(parent) { setContentsMargins(2, 2, 2, 2); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter p(this);
        const QRect r = rect();
        const QColor light = Qt::white, dark = QColor(160, 160, 160);
        auto bevel = [&p](const QRect& b, const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(b.topLeft(), b.topRight());
            p.drawLine(b.topLeft(), b.bottomLeft());
            // The second colour is drawn last, so the bottom-left and top-right corner pixels,
            // shared by both pairs of lines, take it.
            p.setPen(bottomRight);
            p.drawLine(b.bottomLeft(), b.bottomRight());
            p.drawLine(b.topRight(), b.bottomRight());
        };
        bevel(r, light, dark);                             // raised
        bevel(r.adjusted(1, 1, -1, -1), dark, light);      // lowered
    }
};

void Fill(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    // Without this a plain child widget leaves its background unpainted and the palette colour
    // would not show.
    w->setAutoFillBackground(true);
}

// Tahoma where it is installed; otherwise a narrow sans serif of like size.
QFont Tahoma(const QFont& base) {
    QFont f = base;
    // Qt tries the families in this order and takes the first one it finds.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    return f;
}

}  // namespace

// --- Notice window ----------------------------------------------------------------

QMovie* TKWUpdateExe::CreateWaitAnimation(QObject* Owner) {
    // The movie belongs to Owner and is destroyed with it; the caller has to start it.
    auto* movie = new QMovie(QStringLiteral(":/kwupdate/aguarde.gif"), QByteArray("gif"), Owner);
    movie->setCacheMode(QMovie::CacheAll);
    return movie;
}

// Blocks until the notice has closed, whichever thread calls it. On the component's thread it
// builds the window and runs it; from another thread it queues a call to itself there, so that
// second pass takes the building path, and then waits for the result.
void TKWUpdateExe::ShowUpdateForm(const QString& Existing, const QString& Found) {
    if (QThread::currentThread() != thread()) {
        // A window lives on the component's thread: the notice is shown there
        // and this thread waits until it closes. The wait ends as well when
        // the program is ending, whose thread may no longer show it.
        struct Wait {
            QSemaphore closed;
            std::atomic<bool> abandoned{false};
            std::exception_ptr error;  // what the showing raised, for this thread
        };
        // Shared between this frame and the queued call, because the call may still be pending
        // after this thread has given up and thrown.
        const auto wait = std::make_shared<Wait>();
        QMetaObject::invokeMethod(
            this,
            [this, wait, Existing, Found] {
                // An exception must not escape into the event loop that runs this call, so it is
                // stored and rethrown on the waiting thread.
                try {
                    if (!wait->abandoned) ShowUpdateForm(Existing, Found);
                } catch (...) {
                    wait->error = std::current_exception();
                }
                // Released on success, failure and skipping alike, and only after error is
                // written, so the waiter reads a finished value.
                wait->closed.release();
            },
            Qt::QueuedConnection);
        // Waiting in slices of 50 ms lets a stop request be noticed between them. With no stop
        // flag set up, the loop runs until the window closes.
        while (!wait->closed.tryAcquire(1, 50)) {
            if (FPedidoDeParada && FPedidoDeParada->load()) {
                // Set before throwing, so that a queued call that has not started yet finds it and
                // shows nothing.
                wait->abandoned = true;
                throw EEnding(QStringLiteral("O programa está sendo encerrado"));
            }
        }
        if (wait->error) std::rethrow_exception(wait->error);
        return;
    }
    // The ticks are counted afresh for each showing; a count left at 3 would close the new window
    // on its first tick.
    FInternalCounter = 0;
    // Deleting the form also destroys its panel, labels, movie and timer through Qt parentage, so
    // the member pointers to them are all assigned again below before exec runs.
    delete FInternalForm;  // the window of an earlier showing

    constexpr int kWidth = 478, kHeight = 147, kMargin = 3, kBevel = 2;
    FInternalForm = new QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    FInternalForm->setObjectName(QStringLiteral("FInternalForm"));
    FInternalForm->setFixedSize(kWidth, kHeight);
    FInternalForm->setModal(true);
    // Must be in place before exec, since the Show event caught by eventFilter is what starts the
    // closing timer.
    FInternalForm->installEventFilter(this);
    {
        // The window's default font: Tahoma, 8 points (11 pixels).
        QFont f = Tahoma(FInternalForm->font());
        f.setPixelSize(11);
        FInternalForm->setFont(f);
    }

    FInternalPanel = new TBevelPanel(FInternalForm);
    FInternalPanel->setObjectName(QStringLiteral("FInternalPanel"));
    FInternalPanel->setGeometry(0, 0, kWidth, kHeight);
    Fill(FInternalPanel, Qt::white);

    // The inner area of the panel, and the aligned controls in it: the title
    // bar first among the top-aligned ones, the information text under it,
    // the versions line at the bottom, the picture in what is left.
    const QRect inner(kBevel, kBevel, kWidth - 2 * kBevel, kHeight - 2 * kBevel);
    // 478 - 4 leaves an inner width of 474, and the margins on both sides bring it to 468.
    const int width = inner.width() - 2 * kMargin;

    FInternalPanelTopo = new QFrame(FInternalPanel);
    FInternalPanelTopo->setObjectName(QStringLiteral("FInternalPanelTopo"));
    FInternalPanelTopo->setFrameShape(QFrame::NoFrame);
    Fill(FInternalPanelTopo, QColor(0, 0, 128));
    // Gives a bar at (5, 5) of 468 by 41 pixels, so its last row is 45.
    const QRect topo(inner.left() + kMargin, inner.top() + kMargin, width, 41);
    FInternalPanelTopo->setGeometry(topo);

    FInternalLabelTopo = new QLabel(QStringLiteral("Atualização de módulos Kwentra"), FInternalPanelTopo);
    FInternalLabelTopo->setObjectName(QStringLiteral("FInternalLabelTopo"));
    FInternalLabelTopo->setGeometry(kMargin, kMargin, topo.width() - 2 * kMargin, topo.height() - 2 * kMargin);
    FInternalLabelTopo->setAlignment(Qt::AlignCenter);
    Fill(FInternalLabelTopo, QColor(0, 0, 128));
    {
        QFont f = Tahoma(FInternalLabelTopo->font());
        f.setPointSize(12);
        f.setBold(true);
        FInternalLabelTopo->setFont(f);
        QPalette pal = FInternalLabelTopo->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        FInternalLabelTopo->setPalette(pal);
    }

    FInternalLabelInfo = new QLabel(QStringLiteral("Os sistema está sendo atualizado...\n\r"
                                                   "Aguarde enquanto o mesmo fecha automaticamente..."),
                                    FInternalPanel);
    FInternalLabelInfo->setObjectName(QStringLiteral("FInternalLabelInfo"));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: 45 + 1 + 6 puts the
    // text at row 52, and it ends at row 90.
    const QRect info(inner.left() + kMargin, topo.bottom() + 1 + 2 * kMargin, width, 39);
    FInternalLabelInfo->setGeometry(info);
    FInternalLabelInfo->setAlignment(Qt::AlignCenter);
    Fill(FInternalLabelInfo, Qt::white);
    {
        QFont f = Tahoma(FInternalLabelInfo->font());
        f.setPixelSize(13);
        f.setBold(false);
        FInternalLabelInfo->setFont(f);
        QPalette pal = FInternalLabelInfo->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        FInternalLabelInfo->setPalette(pal);
    }

    FInternalLabelVersion =
        new QLabel(QStringLiteral("Versão existente: [ %1 ]      Versão encontrada: [ %2 ]").arg(Existing, Found),
                   FInternalPanel);
    FInternalLabelVersion->setObjectName(QStringLiteral("FInternalLabelVersion"));
    {
        QFont f = FInternalForm->font();
        f.setBold(true);
        FInternalLabelVersion->setFont(f);
    }
    FInternalLabelVersion->setAlignment(Qt::AlignCenter);
    // Measured after the bold font is set, as the height of the line and the room left for the
    // picture both depend on it.
    const int versionHeight = FInternalLabelVersion->fontMetrics().height();
    // Placed upwards from the bottom edge: with a text height of 13 the top is 144 - 3 - 13 + 1 =
    // 129 and the last row 141, leaving the margin free beneath.
    const QRect version(inner.left() + kMargin, inner.bottom() - kMargin - versionHeight + 1, width, versionHeight);
    FInternalLabelVersion->setGeometry(version);

    FInternalImage = new QLabel(FInternalPanel);
    FInternalImage->setObjectName(QStringLiteral("FInternalImage"));
    FInternalImage->setAlignment(Qt::AlignCenter);
    const int imageTop = info.bottom() + 1 + kMargin;
    // The picture takes what remains. With the version line at row 129, it starts at 94 and is 129
    // - 3 - 94 = 32 pixels high.
    FInternalImage->setGeometry(inner.left(), imageTop, inner.width(), version.top() - kMargin - imageTop);
    // The label is made the owner because setMovie does not take ownership.
    QMovie* animation = CreateWaitAnimation(FInternalImage);
    FInternalImage->setMovie(animation);
    animation->start();
    FInternalImage->raise();

    // Only created here; InternalFormShow connects and starts it once the window appears.
    FInternalTimer = new QTimer(FInternalForm);
    FInternalTimer->setObjectName(QStringLiteral("FInternalTimer"));

    // Without a primary screen the position is left to the window system. On a 1920 by 1040 area
    // at the origin the centre is (959, 519), so the window goes to (720, 446).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        FInternalForm->move(desk.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // Runs a nested event loop in which the timer ticks and the animation are served; it returns
    // once InternalTimerTimer closes the form.
    FInternalForm->exec();
    // The closed form stays in memory until the next showing deletes it, so the movie would
    // otherwise keep running unseen.
    animation->stop();
}

// Watches the form for its Show event and passes everything on: the base filter returns false, so
// the form still handles the event itself.
bool TKWUpdateExe::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FInternalForm && Event->type() == QEvent::Show) InternalFormShow(FInternalForm);
    return QObject::eventFilter(Watched, Event);
}

void TKWUpdateExe::InternalFormShow(QObject* /*Sender*/) {
    // Drops the connection of an earlier Show event of the same form; with two connections each
    // tick would count twice.
    FInternalTimer->disconnect(this);
    connect(FInternalTimer, &QTimer::timeout, this, [this] { InternalTimerTimer(FInternalTimer); });
    FInternalTimer->setInterval(FNoticeTickInterval);
    FInternalTimer->start();
}

// The first three ticks raise the counter from 0 to 3 and the fourth closes the form, so the
// notice stays for four intervals: about 2 seconds if the interval were 500 ms.
void TKWUpdateExe::InternalTimerTimer(QObject* Sender) {
    if (FInternalCounter == 3) {
        // Stopped before closing, so no further tick reaches the closed form.
        if (auto* timer = qobject_cast<QTimer*>(Sender)) timer->stop();
        FInternalForm->close();
    } else {
        ++FInternalCounter;
    }
}
