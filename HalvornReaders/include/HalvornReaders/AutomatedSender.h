#pragma once

#include "HalvornReaders/Mime.h"

#include <QString>
#include <QStringView>

namespace Halvorn::EMLX {

// Whether a message comes from a mailing list, bulk mail, an automatic reply or a no-reply address.
// `headers` are the message's top-level fields (empty when there is no message file); `sender` is
// the sender as the mail index stores it, with or without a display name.
bool isAutomated(const MIME::HeaderDictionary& headers, QStringView sender);

// The lower-cased local part of the sender's address; only the address inside angle brackets counts
// when there are any.
QString senderLocalPart(QStringView sender);

} // namespace Halvorn::EMLX
