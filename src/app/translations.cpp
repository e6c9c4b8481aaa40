/*
 * Loads the catalogue into a translator whose parent is the application object, so that object has
 * to exist before the call. Only a translator that loaded is installed and returned; after a
 * failed load Qt's texts are left untouched.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTranslator>

namespace {

// Off by default: the program keeps no log.
Q_LOGGING_CATEGORY(lcStartup, "qt740.startup", QtWarningMsg)

const QString kCatalogue = QStringLiteral("qtbase_ja");

} // namespace

namespace Translations {

QTranslator *installQtTranslations(const QString &directory)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(kCatalogue, directory)) {
        qCInfo(lcStartup, "translations: none found (%s.qm in %s); Qt's texts stay in English",
            qPrintable(kCatalogue), qPrintable(QDir::toNativeSeparators(directory)));
        // Otherwise the parent would keep the useless translator until the application ends.
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    qCInfo(lcStartup, "translations: loaded %s",
        qPrintable(QDir::toNativeSeparators(translator->filePath())));
    return translator;
}

} // namespace Translations
