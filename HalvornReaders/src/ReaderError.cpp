/*
 * Maps each kind of ReaderError to a string literal, so what() allocates nothing and the pointer
 * stays valid.
 */
#include "HalvornReaders/ReaderError.h"

namespace Halvorn {

const char* ReaderError::what() const noexcept
{
    switch (m_kind) {
    case Kind::formatNotRecognised:
        return "database format not recognised";
    case Kind::query:
        return "database statement failed";
    case Kind::cannotOpen:
        break;
    }
    return "database cannot be opened";
}

} // namespace Halvorn
