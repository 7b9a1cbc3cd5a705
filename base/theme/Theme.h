#pragma once
// The program's look: the compiled-in pictures and style sheet, and the
// substitution of the style-sheet variables.

#include <QByteArray>
#include <QString>

namespace theme {

// Registers the compiled-in resources (pictures, style sheet). Safe to call
// more than once; the application and the tests call it before using any.
void initResources();

// Replaces, for every `regexp` element of the variables document in document
// order, each occurrence of its `key` attribute in the style sheet by the
// element's text (plain, case-sensitive).
QString expandStyleSheet(const QString& styleSheet, const QByteArray& variablesXml);

// ":/kiv.css" expanded with ":/kivCssVars.xml"; empty parts when either is missing.
QString styleSheet();

}  // namespace theme
