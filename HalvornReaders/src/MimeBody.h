#pragma once

#include "HalvornReaders/Mime.h"

namespace Halvorn::MIME {

// MIME::text once the top-level header block has been parsed: the message-file parser needs those
// headers anyway and reading them twice would double the cost of every small message.
std::optional<QString> textOfParsed(const HeaderDictionary& headers, QByteArrayView body);

} // namespace Halvorn::MIME
