// Qt's own texts in Japanese, the panel's own texts untouched by them, and the panel as before
// when the catalogue is missing.

#include "dlgsetposition.h"
#include "messagebox.h"
#include "panelfixture.h"
#include "translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

// Every text a window shows of its own: its title and each named control's caption, entry text
// or list entries.
QStringList shownTexts(QWidget *window)
{
    // The title is listed bare and the controls as name=text, so a mismatch shows which control it
    // comes from.
    QStringList texts { window->windowTitle() };
    for (QWidget *child : window->findChildren<QWidget *>()) {
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(child))
            text = button->text();
        else if (auto *label = qobject_cast<QLabel *>(child))
            text = label->text();
        else if (auto *frame = qobject_cast<QGroupBox *>(child))
            text = frame->title();
        else if (auto *entry = qobject_cast<QLineEdit *>(child))
            text = entry->text();
        else if (auto *list = qobject_cast<QComboBox *>(child)) {
            // Each entry is closed by a bar: the entries A and B become "A|B|", so a changed split
            // between entries shows as well.
            for (int i = 0; i < list->count(); ++i)
                text += list->itemText(i) + QLatin1Char('|');
        } else {
            continue;
        }
        texts.append(child->objectName() + QLatin1Char('=') + text);
    }
    // Sorted, so that two lists compare equal whatever order the controls were created in.
    texts.sort();
    return texts;
}

// The texts of the context menu that a right click on the entry opens.
QStringList contextMenuOf(QLineEdit *entry)
{
    QTest::mouseClick(entry, Qt::LeftButton);
    // Sent directly, because QTest's click on a widget makes no context menu event. The event
    // carries the entry's centre in the entry's own coordinates and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, entry->rect().center(),
        entry->mapToGlobal(entry->rect().center()));
    QApplication::sendEvent(entry, &event);
    QStringList texts;
    // QLineEdit pops its menu up without waiting for a choice, so it is already open here. If none
    // opened, the list stays empty.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return texts;
    for (QAction *action : menu->actions()) {
        // Without the shortcut that follows a tab.
        if (!action->isSeparator())
            texts.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    // The texts are copied by now. The menu deletes itself on closing, so it must not be used
    // after this.
    menu->close();
    return texts;
}

// The OK button's text of a real message box, read while it is open.
QString messageBoxButton(QWidget *parent)
{
    QString text;
    // Queued before the box opens: it fires in the box's own event loop, while show() below has
    // not yet returned and the captured text is still alive.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            text = ok->text();
        // Ends the box's loop so that show() returns; otherwise the test would wait for someone to
        // press the button.
        box->done(0);
    });
    MessageBox::show(parent, QStringLiteral("COM1がありません"));
    return text;
}

// Messages of the qt740.startup category, caught while alive.
class StartupLog
{
public:
    StartupLog()
    {
        // The list is in place before the handler is installed, and the destructor undoes both in
        // reverse, so the handler finds a valid list while installed. One log at a time, as the
        // pointer is shared.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&StartupLog::handle);
    }
    ~StartupLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines() const { return m_lines; }

private:
    // Messages of other categories are dropped while a log is alive, not passed to the previous
    // handler.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines && context.category && QByteArray(context.category) == "qt740.startup")
            s_lines->append(message);
    }

    // Static because a Qt message handler is a plain function that gets no object to work on.
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// initTestCase() records the texts without a translator; the two window tests then open a new
// panel and compare it with that record. cleanup() takes the window, the translators and the
// logging rules back after each test.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void qtTextsJapaneseOwnTextsUnchanged();
    void missingCatalogueLeavesThePanelAsItWas();
    void loggedOnlyWhenAskedFor_data();
    void loggedOnlyWhenAskedFor();
    void programLogsItsCatalogue();

private:
    // The main window on the controller, shown, and the preset dialog's texts.
    QStringList openWindow();

    std::unique_ptr<PanelFixture> m_panel;
    QStringList m_untranslated; // the panel's texts with Qt's English ones
    QStringList m_englishMenu;
};

void TestTranslations::initTestCase()
{
    QApplication::setApplicationName(QStringLiteral("QT740Control"));
    m_untranslated = openWindow();
    m_englishMenu = contextMenuOf(m_panel->control<QLineEdit>(QStringLiteral("txtLSpeed")));
    // Guards the record itself: a menu that did not open, or one already translated, would make
    // the later comparisons worthless.
    QVERIFY2(m_englishMenu.contains(QStringLiteral("&Undo")),
        qPrintable(m_englishMenu.join(QLatin1Char(' '))));
    // QTest runs cleanup() after each test function but not after initTestCase(), so it is called
    // by hand.
    cleanup();
}

void TestTranslations::cleanup()
{
    // The window goes first, so it gets no language change while the translators are removed.
    m_panel.reset();
    // Finds the translators that are children of the application. findChildren() returns a list of
    // its own, so deleting inside the loop does not disturb it.
    for (QTranslator *translator : QCoreApplication::instance()->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLoggingCategory::setFilterRules(QString());
}

QStringList TestTranslations::openWindow()
{
    // The new fixture is built before the assignment releases an old one, so m_panel should be
    // empty here; cleanup() sees to that between tests.
    m_panel = std::make_unique<PanelFixture>();
    m_panel->createWindow().move(40, 40);
    if (!m_panel->showWindow())
        return {};
    // Not shown: its texts are read as the constructor leaves them.
    dlgSetPosition dialog(&m_panel->window());
    return shownTexts(&m_panel->window()) + shownTexts(&dialog);
}

void TestTranslations::qtTextsJapaneseOwnTextsUnchanged()
{
    // Installed before the window is built, so that its controls are created with the translator
    // active.
    QTranslator *translator = Translations::installQtTranslations();
    QVERIFY2(translator, "qtbase_ja.qm is not installed (Debian: qt6-translations-l10n)");
    QVERIFY(translator->filePath().endsWith(QLatin1String("/qtbase_ja.qm")));
    QCOMPARE(openWindow(), m_untranslated);
    QVERIFY(m_panel->window().isPortOpen());

    const QStringList menu
        = contextMenuOf(m_panel->control<QLineEdit>(QStringLiteral("txtLSpeed")));
    // Translation may change the captions but not the number of actions.
    QCOMPARE(menu.size(), m_englishMenu.size());
    QVERIFY2(
        menu.contains(QStringLiteral("元に戻す(&U)")), qPrintable(menu.join(QLatin1Char(' '))));
    QVERIFY2(
        menu.contains(QStringLiteral("すべてを選択")), qPrintable(menu.join(QLatin1Char(' '))));

    // The message boxes keep the panel's own OK.
    m_panel->showRealMessageBoxes();
    QCOMPARE(messageBoxButton(&m_panel->window()), QStringLiteral("OK"));
}

void TestTranslations::missingCatalogueLeavesThePanelAsItWas()
{
    QTemporaryDir empty;
    QVERIFY(!Translations::installQtTranslations(empty.path()));
    // A failed load must not leave a translator behind on the application.
    QVERIFY(QCoreApplication::instance()->findChildren<QTranslator *>().isEmpty());
    QCOMPARE(openWindow(), m_untranslated);
    QVERIFY(m_panel->window().isPortOpen());
    QCOMPARE(contextMenuOf(m_panel->control<QLineEdit>(QStringLiteral("txtRate"))), m_englishMenu);
    m_panel->showRealMessageBoxes();
    QCOMPARE(messageBoxButton(&m_panel->window()), QStringLiteral("OK"));
}

void TestTranslations::loggedOnlyWhenAskedFor_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("present");
    // Empty when no line is expected. Otherwise it must match the single line logged, such as
    // "translations: loaded /folder/qtbase_ja.qm".
    QTest::addColumn<QString>("line"); // a pattern
    QTest::newRow("loaded, logged")
        << true << true << QStringLiteral("^translations: loaded .*/qtbase_ja\\.qm$");
    QTest::newRow("missing, logged")
        << true << false << QStringLiteral("^translations: none found \\(qtbase_ja\\.qm in .*\\)");
    QTest::newRow("loaded, not asked for") << false << true << QString();
    QTest::newRow("missing, not asked for") << false << false << QString();
}

void TestTranslations::loggedOnlyWhenAskedFor()
{
    QFETCH(bool, enabled);
    QFETCH(bool, present);
    QFETCH(QString, line);
    // Set before the install call, whose message would otherwise be filtered out.
    if (enabled)
        QLoggingCategory::setFilterRules(QStringLiteral("qt740.startup=true"));
    QTemporaryDir empty;
    StartupLog log;
    const bool loaded = present ? Translations::installQtTranslations()
                                : Translations::installQtTranslations(empty.path());
    QCOMPARE(loaded, present);
    const QStringList lines = log.lines();
    if (line.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(line).match(lines.first()).hasMatch(), qPrintable(lines.first()));
}

// The program itself loads the catalogue as it starts.
void TestTranslations::programLogsItsCatalogue()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Switches the category on in the child; setFilterRules() would reach this process alone.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt740.startup=true"));
    environment.insert(QStringLiteral("QT740_COM1"), QStringLiteral("sim"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QT740_PANEL_BINARY));
    QVERIFY(process.waitForStarted());
    QByteArray errors;
    // The output may arrive in pieces, so each try appends what is new. The wait ends at the end
    // of the line, at the program's exit or after ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains("qtbase_ja.qm\n")
            || process.state() == QProcess::NotRunning,
        10000);
    // The program is still running if the line came, so it is ended here and waited for before the
    // QProcess goes away.
    process.kill();
    process.waitForFinished();
    // The category before the message comes from Qt's default message pattern.
    QVERIFY2(errors.contains("qt740.startup: translations: loaded "), errors.constData());
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
