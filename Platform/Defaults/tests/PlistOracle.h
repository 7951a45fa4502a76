#pragma once

#include <PlatformDefaults/PlistValue.h>

#include <QJsonValue>
#include <QString>

// Property lists drawn as JSON by our code and by python3's plistlib, so that a test compares the
// kinds and values one tool sees with what the other sees.
namespace PlistOracle {

// {"bool": true}, {"int": "-5"}, {"real": 2.5}, {"string": "x"}, {"data": "<hex>"},
// {"date": "<microseconds since 1970>"}, {"array": [...]}, {"dict": {...}}. Integers and dates are
// text so that all 64 bits survive JSON.
QJsonValue describe(const Platform::PlistValue& value);

// plistlib's reading of the file at `path`, drawn the same way; a failure is recorded in the test
// and gives an undefined value.
QJsonValue pythonDescribe(const QString& path);

// plistlib writes the Python expression `expression` (datetime is imported) to `path`.
void pythonWrite(const QString& path, const QString& expression, bool binary);

// Suite files as a hostile sender would make them. An XML list whose DOCTYPE carries an internal subset
// full of closing tags, followed by arrays nested `depth` deep; and a binary list of a few hundred
// bytes whose shared arrays spell out 524,288 strings.
QByteArray doctypeSubsetThenDeepArrays(int depth);
// Arrays nested `depth` deep whose opening tags carry an attribute holding "/>", so a reader that
// ends a tag at the first '>' sees them as empty; and the same depth behind a DOCTYPE whose '[' sits
// in single quotes and whose comment, opened after it, runs to the end of the file.
QByteArray quotedSlashArrays(int depth);
QByteArray singleQuotedDoctypeBracketThenDeepArrays(int depth);
QByteArray sharedArraysSpellingHalfAMillionValues();
// python's plistlib's XML of {'name': 'value'} with `count` distinct attributes added to its dict tag.
QByteArray manyAttributesOnOneTag(int count);

} // namespace PlistOracle
