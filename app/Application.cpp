/*
 * Shows errors that escape event handlers in a message box and puts Qt's own texts into
 * Portuguese. Two translators are installed, a small table in the code first and Qt's qtbase file
 * second. Qt asks the latest installed one first, so the table only fills what the file leaves
 * untranslated.
 */
#include "app/Application.h"

#include "platform/ui/Dialogs.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

TKWApplication::TKWApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstalaTraducoesDoQt(this);
    // The program's icon in the sizes it is drawn in (packaging/), and the
    // desktop entry it belongs to.
    QIcon icone;
    for (const int lado : {16, 32, 48, 64, 128, 256})
        icone.addFile(QStringLiteral(":/kwentra/kwupload-%1.png").arg(lado), QSize(lado, lado));
    setWindowIcon(icone);
    setDesktopFileName(QStringLiteral("com.kwentra.kwupload"));
}

bool TKWApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        kw::platform::ui::ShowException(e);
        return false;
    }
}

namespace {

// Texts of the open dialog that Qt's own Portuguese translation lacks (the
// type column of the file list).
class TraducoesDoDialogo : public QTranslator {
public:
    using QTranslator::QTranslator;
    // A translator with no loaded file counts as empty, and installTranslator returns false for an
    // empty one; these texts come from the code.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        // A null string sends Qt on to the next translator, and at last to the source text.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
        static const struct {
            const char* source;
            const char* text;
        } kTextos[] = {
            {"Folder", "Pasta"}, {"File", "Arquivo"}, {"%1 File", "Arquivo %1"},
            {"Drive", "Unidade"}, {"Alias", "Atalho"}, {"Shortcut", "Atalho"},
        };
        for (const auto& t : kTextos)
            if (qstrcmp(sourceText, t.source) == 0) return QString::fromUtf8(t.text);
        return QString();
    }
};

}  // namespace

QTranslator* InstalaTraducoesDoQt(QObject* Dono) {
    QCoreApplication::installTranslator(new TraducoesDoDialogo(Dono));
    auto* traducoes = new QTranslator(Dono);
    if (!traducoes->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(traducoes)) {
        // Null concerns the qtbase file alone: the table installed above stays in use, owned by
        // Dono.
        delete traducoes;
        return nullptr;
    }
    return traducoes;
}
