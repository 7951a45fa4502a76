#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Halvorn {

// The plain text of a message's attributedBody (an archived typed stream), or absent when the bytes
// do not follow the layout Messages writes. Never throws.
std::optional<QString> typedStreamText(QByteArrayView bytes);

} // namespace Halvorn
