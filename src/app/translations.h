#pragma once

#include <QLibraryInfo>
#include <QString>

class QTranslator;

// Qt's own texts in Japanese (the entries' context menu and the like), so that nothing Qt shows
// is English inside the Japanese panel. The panel's own texts are set by the program and are not
// translated.
namespace Translations {

// Loads Qt's Japanese catalogue (qtbase_ja.qm) from directory and installs it in the
// application, which then owns it. Gives the translator, or nullptr when the catalogue is
// missing or cannot be read: Qt's texts then stay in English and the panel runs as before.
// With the logging category qt740.startup enabled it logs what it loaded or that it found none.
QTranslator *installQtTranslations(
    const QString &directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

} // namespace Translations
