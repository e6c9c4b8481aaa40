// Every caption and label of the panel's windows shows whole in the font the panel really gets,
// at the scale the test runs at (the suite runs it at 96 dpi and, with QT_SCALE_FACTOR=2, at
// 192 dpi; on Linux with the Japanese font the package recommends, on Windows with the font the
// system gives): inside its box, clear of every other control and of its frame's lines, and a
// label on the line of the control it stands beside. The texts are measured with the metrics of
// each control's own font, against the places the window really gave them.

#include "dlgsetposition.h"
#include "messagerecorder.h"
#include "qt740control.h"
#include "texts.h"

#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// The part of a control where it draws its text, in its own coordinates.
QRect textArea(const QWidget *control)
{
    QStyle *style = control->style();
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        return label->contentsRect().adjusted(
            label->margin(), label->margin(), -label->margin(), -label->margin());
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(control)) {
        // The caption starts where the style sets it and may take the frame's width but as
        // much again on the right.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.textAlignment = box->alignment();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title
            = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        return QRect(title.left(), title.top(), box->width() - 2 * title.left(), title.height());
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(control)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        return style->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    }
    if (const auto *field = qobject_cast<const QLineEdit *>(control)) {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->hasFrame()
            ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
            : 0;
        // The line edit keeps two pixels free on either side of its text.
        return style->subElementRect(QStyle::SE_LineEditContents, &option, field)
            .marginsRemoved(field->textMargins())
            .adjusted(2, 0, -2, 0);
    }
    const auto *button = qobject_cast<const QAbstractButton *>(control);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return style->subElementRect(qobject_cast<const QRadioButton *>(button)
            ? QStyle::SE_RadioButtonContents
            : QStyle::SE_PushButtonContents,
        &option, button);
}

Qt::Alignment textAlignment(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->alignment();
    if (const auto *field = qobject_cast<const QLineEdit *>(control))
        return field->alignment();
    if (qobject_cast<const QPushButton *>(control))
        return Qt::AlignCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Where a control draws a text, in its own coordinates: the text's advance and its font's line
// height, set in the control's text area as the control aligns it.
QRect textPlace(const QWidget *control, const QString &text)
{
    const QFontMetrics metrics = control->fontMetrics();
    const QSize size(metrics.horizontalAdvance(text), metrics.height());
    return QStyle::alignedRect(
        control->layoutDirection(), textAlignment(control), size, textArea(control));
}

QString captionOf(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(control))
        return box->title();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    return QString();
}

// The text shows whole in its control, and no other control of the same container, nor the
// container's edge, covers any part of it; an empty string when so, else what is wrong.
QString whereTextCollides(const QWidget *control, const QString &text)
{
    const QRect own = textPlace(control, text);
    const QRect area = textArea(control);
    const QString font = QStringLiteral("%1 %2 px")
                             .arg(QFontInfo(control->font()).family())
                             .arg(QFontInfo(control->font()).pixelSize());
    if (!area.contains(own)) {
        return QStringLiteral("\"%1\" needs %2 in %3's text area %4 (%5)")
            .arg(text, rectText(own), control->objectName(), rectText(area), font);
    }
    const QRect inParent = own.translated(control->pos());
    const QWidget *container = control->parentWidget();
    if (!container->rect().contains(inParent)) {
        return QStringLiteral("\"%1\" at %2 runs out of %3 (%4)")
            .arg(text, rectText(inParent), container->objectName(), font);
    }
    for (const QObject *object : container->children()) {
        const auto *other = qobject_cast<const QWidget *>(object);
        if (!other || other == control || other->isWindow() || !other->isVisible())
            continue;
        if (other->geometry().intersects(inParent)) {
            return QStringLiteral("\"%1\" at %2 runs into %3 at %4 (%5)")
                .arg(text, rectText(inParent), other->objectName(), rectText(other->geometry()),
                    font);
        }
    }
    return QString();
}

} // namespace

class TestCaptionFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void atTheScaleAsked();
    void fontHasTheTexts();
    void captionFits_data();
    void captionFits();
    void labelOnItsControlsLine_data();
    void labelOnItsControlsLine();
    void frameLinesClearOfControls_data();
    void frameLinesClearOfControls();
    void listEntriesFit_data();
    void listEntriesFit();
    void statusTextsFit_data();
    void statusTextsFit();
    void dialogCaptionsFit_data();
    void dialogCaptionsFit();

private:
    template <typename T = QWidget> T *control(const QString &name)
    {
        return m_window->findChild<T *>(name);
    }
    void chooseMoveStyle(int style);

    QTemporaryDir m_nowhere;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QT740Control> m_window;
};

void TestCaptionFit::initTestCase()
{
    // No controller is needed to see the window: COM1 leads nowhere, and its message is
    // answered.
#ifdef Q_OS_WIN
    qputenv("QT740_COM1", "COM250");
#else
    qputenv("QT740_COM1", QFile::encodeName(m_nowhere.filePath(QStringLiteral("no-port"))));
#endif
    m_messages = std::make_unique<MessageRecorder>();
    m_window = std::make_unique<QT740Control>();
    // The box's first line is the missing port; its second says why, in the system's words.
    QCOMPARE(m_messages->texts.size(), 1);
    QVERIFY2(m_messages->texts.first().startsWith(Texts::portMissing(1) + u'\n'),
        qPrintable(m_messages->texts.first()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QFontInfo font(m_window->font());
    qInfo("font %s, %d px; style %s; %g device pixels a pixel", qPrintable(font.family()),
        font.pixelSize(), qPrintable(m_window->style()->name()), m_window->devicePixelRatioF());
}

void TestCaptionFit::cleanupTestCase()
{
    m_window.reset();
    m_messages.reset();
}

void TestCaptionFit::atTheScaleAsked()
{
    // A 192 dpi run that ran at 96 would prove nothing. The scale is Qt's scale factor, or
    // where the screen itself has 192 dpi the one its runner names.
    const QString asked = qEnvironmentVariable(
        "QT740_EXPECTED_SCALE", qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")));
    QCOMPARE(m_window->devicePixelRatioF(), asked.toDouble());
}

void TestCaptionFit::fontHasTheTexts()
{
    // Measured in the font that draws them: one with every character of the captions, not a
    // stand-in whose missing characters another font would fill.
    const QString texts = Texts::startSpeedLabel + Texts::rateLabel + Texts::driveSpeedLabel
        + Texts::portLabel + Texts::positionLabel + Texts::statusLabel + Texts::pulses
        + Texts::stepMove + Texts::setPosition + Texts::frameMethod + Texts::plusMove
        + Texts::minusMove + Texts::ccwLimit + Texts::cancel;
    const QRawFont font = QRawFont::fromFont(m_window->font());
    QVERIFY(font.isValid());
    for (const QChar character : texts) {
        QVERIFY2(font.supportsCharacter(character),
            qPrintable(QStringLiteral("%1 has no %2").arg(font.familyName(), character)));
    }
}

void TestCaptionFit::chooseMoveStyle(int style)
{
    auto *option = control<QRadioButton>(QStringLiteral("optMoveStyle_%1").arg(style));
    QVERIFY(option);
    QTest::mouseClick(option, Qt::LeftButton);
    QVERIFY(option->isChecked());
}

void TestCaptionFit::captionFits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("moveStyle"); // the move buttons' captions follow it
    const char *names[] = { "optAxis_0", "optAxis_1", "optAxis_2", "optAxis_3", "optAxis_4",
        "optAxis_5", "btnClose", "Frame2", "Label4", "Label8", "Label5", "Label2", "Label6",
        "Label9", "Frame1", "Label1", "Label11", "btnSetPosition", "Label12", "Frame3",
        "optMoveStyle_0", "optMoveStyle_1", "Label10", "optMoveStyle_2", "btnStop" };
    for (const char *name : names)
        QTest::newRow(name) << QString::fromLatin1(name) << 0;
    const char *styles[] = { "continuous", "step", "origin return" };
    for (int style = 0; style < 3; ++style) {
        for (const char *name : { "btnMove_0", "btnMove_1" })
            QTest::addRow("%s in %s style", name, styles[style]) << name << style;
    }
}

void TestCaptionFit::captionFits()
{
    QFETCH(QString, name);
    QFETCH(int, moveStyle);
    chooseMoveStyle(moveStyle);
    const QWidget *widget = control(name);
    QVERIFY(widget);
    const QString text = captionOf(widget);
    QVERIFY(!text.isEmpty());
    const QString collision = whereTextCollides(widget, text);
    QVERIFY2(collision.isEmpty(), qPrintable(collision));
}

void TestCaptionFit::labelOnItsControlsLine_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("beside");
    QTest::newRow("start speed") << "Label4"
                                 << "txtLSpeed";
    QTest::newRow("pps of the start speed") << "Label8"
                                            << "txtLSpeed";
    QTest::newRow("rate") << "Label5"
                          << "txtRate";
    QTest::newRow("msec") << "Label2"
                          << "txtRate";
    QTest::newRow("drive speed") << "Label6"
                                 << "txtSpeed";
    QTest::newRow("pps of the drive speed") << "Label9"
                                            << "txtSpeed";
    QTest::newRow("port") << "Label1"
                          << "cmbPort";
    QTest::newRow("position") << "Label11"
                              << "txtPosition";
    QTest::newRow("status") << "Label12"
                            << "txtStatus";
    QTest::newRow("pulses after the step entry") << "Label10"
                                                 << "txtStep";
}

void TestCaptionFit::labelOnItsControlsLine()
{
    QFETCH(QString, label);
    QFETCH(QString, beside);
    const auto *text = control<QLabel>(label);
    const QWidget *other = control(beside);
    QVERIFY(text && other);
    QCOMPARE(text->parentWidget(), other->parentWidget());
    // Both texts are centred on their boxes' middles; a pixel apart is one line still.
    const QRect place = textPlace(text, text->text()).translated(text->pos());
    const QString sample
        = qobject_cast<const QComboBox *>(other) ? QStringLiteral("COM1") : QStringLiteral("100");
    const QRect otherPlace = textPlace(other, sample).translated(other->pos());
    QVERIFY2(qAbs(place.center().y() - otherPlace.center().y()) <= 1,
        qPrintable(QStringLiteral("%1's text at %2, %3's at %4")
                       .arg(label, rectText(place), beside, rectText(otherPlace))));
}

void TestCaptionFit::frameLinesClearOfControls_data()
{
    QTest::addColumn<QString>("frame");
    QTest::newRow("speed settings") << "Frame2";
    QTest::newRow("line settings") << "Frame1";
    QTest::newRow("drive method") << "Frame3";
}

void TestCaptionFit::frameLinesClearOfControls()
{
    QFETCH(QString, frame);
    auto *box = control<QGroupBox>(frame);
    QVERIFY(box);
    // The frame alone, its line and its caption, on a clear picture at the screen's scale.
    const qreal scale = box->devicePixelRatioF();
    QImage picture(box->size() * scale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    box->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    const auto inked = [&picture](const QRect &area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (qAlpha(picture.pixel(x, y)) != 0)
                    ++count;
            }
        }
        return count;
    };
    const QRect whole(QPoint(), picture.size());
    // The picture shows the frame: a test of nothing would find nothing.
    QVERIFY(inked(whole) > box->width());
    const QList<QWidget *> children = box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QVERIFY(!children.isEmpty());
    for (const QWidget *child : children) {
        const QRect geometry = child->geometry();
        const QRect area
            = QRectF(QPointF(geometry.topLeft()) * scale, QSizeF(geometry.size()) * scale)
                  .toAlignedRect()
                  .intersected(whole);
        QVERIFY2(inked(area) == 0,
            qPrintable(QStringLiteral("%1's line or caption crosses %2 at %3")
                           .arg(frame, child->objectName(), rectText(geometry))));
    }
}

void TestCaptionFit::listEntriesFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ports") << "cmbPort";
    QTest::newRow("origin-return methods") << "cmbOrg";
}

void TestCaptionFit::listEntriesFit()
{
    QFETCH(QString, name);
    const auto *list = control<QComboBox>(name);
    QVERIFY(list);
    QVERIFY(list->count() > 0);
    for (int i = 0; i < list->count(); ++i) {
        // Lists and fields centre a line on a box less tall than the line's leading; across,
        // the whole text must show.
        const int width = list->fontMetrics().horizontalAdvance(list->itemText(i));
        const QRect field = textArea(list);
        QVERIFY2(width <= field.width(),
            qPrintable(QStringLiteral("\"%1\" needs %2 px in %3's %4")
                           .arg(list->itemText(i))
                           .arg(width)
                           .arg(name, rectText(field))));
    }
}

void TestCaptionFit::statusTextsFit_data()
{
    QTest::addColumn<QString>("text");
    for (const QString &text : { Texts::sendError, Texts::receiveError, Texts::axisNotSelectable,
             Texts::moving, Texts::originDetected, Texts::stopped, Texts::stageNotConnected,
             Texts::cwLimit, Texts::ccwLimit, Texts::cwSoftLimit, Texts::ccwSoftLimit })
        QTest::newRow(qPrintable(text)) << text;
}

void TestCaptionFit::statusTextsFit()
{
    QFETCH(QString, text);
    const auto *field = control<QLineEdit>(QStringLiteral("txtStatus"));
    QVERIFY(field);
    const int width = field->fontMetrics().horizontalAdvance(text);
    const QRect area = textArea(field);
    QVERIFY2(width <= area.width(),
        qPrintable(QStringLiteral("\"%1\" needs %2 px in the status field's %3")
                       .arg(text)
                       .arg(width)
                       .arg(rectText(area))));
}

void TestCaptionFit::dialogCaptionsFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("OK") << "OKButton";
    QTest::newRow("cancel") << "CancelButton";
}

void TestCaptionFit::dialogCaptionsFit()
{
    QFETCH(QString, name);
    dlgSetPosition dialog(m_window.get());
    const auto *button = dialog.findChild<QPushButton *>(name);
    QVERIFY(button);
    const QString collision = whereTextCollides(button, button->text());
    QVERIFY2(collision.isEmpty(), qPrintable(collision));
}

QTEST_MAIN(TestCaptionFit)
#include "tst_captionfit.moc"
