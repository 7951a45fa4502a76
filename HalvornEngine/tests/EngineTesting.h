#pragma once

#include <QString>
#include <QUuid>

#include <ostream>

// Readable failure messages for the Qt values the engine tests compare.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QUuid& id, std::ostream* os)
{
    *os << id.toString(QUuid::WithoutBraces).toStdString();
}
