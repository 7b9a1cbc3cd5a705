/*
 * Reads the style sheet and its variables from the compiled-in resources and fills the variables
 * in by plain text replacement. styleSheet() registers the resources first, reads both documents
 * and passes them to expandStyleSheet(), which opens no file itself and so works on any pair of
 * texts.
 */
#include "theme/Theme.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QtGlobal>

// Outside any namespace, as the resource initialisers are.
static void initThemeResources()
{
    Q_INIT_RESOURCE(theme);
    Q_INIT_RESOURCE(tessaly_images);
}

namespace theme {

void initResources()
{
    static const bool once = [] {
        initThemeResources();
        return true;
    }();
    (void)once;
}

QString expandStyleSheet(const QString& styleSheet, const QByteArray& variablesXml)
{
    QString result = styleSheet;
    QDomDocument variables;
    // Variables that do not parse, an empty document included, leave the sheet as it came.
    if (!variables.setContent(variablesXml)) return result;
    const QDomNodeList entries = variables.elementsByTagName(QStringLiteral("regexp"));
    for (int i = 0; i < entries.size(); ++i) {
        const QDomElement entry = entries.at(i).toElement();
        const QString key = entry.attribute(QStringLiteral("key"));
        if (key.isEmpty()) continue;
        // Each entry works on the result of the earlier ones: with a to b, then b to c, an "a"
        // ends as "c".
        result.replace(key, entry.text(), Qt::CaseSensitive);
    }
    return result;
}

QString styleSheet()
{
    initResources();
    QString css;
    QFile cssFile(QStringLiteral(":/kiv.css"));
    if (cssFile.open(QIODevice::ReadOnly | QIODevice::Text)) css = QString::fromUtf8(cssFile.readAll());
    QByteArray variables;
    QFile variablesFile(QStringLiteral(":/kivCssVars.xml"));
    if (variablesFile.open(QIODevice::ReadOnly)) variables = variablesFile.readAll();
    return expandStyleSheet(css, variables);
}

}  // namespace theme
