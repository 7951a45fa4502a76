#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace Platform::CodeSign {

// The signed description of a bundle, kept in <bundle>/Contents/_CodeSignature/Manifest beside an
// Ed25519 signature of its exact bytes in <bundle>/Contents/_CodeSignature/Signature (64 raw bytes).
//
// The manifest is UTF-8 text of "\n"-terminated lines, nothing before the first or after the last:
//
//     halvorn-manifest 1
//     identifier <text>
//     d <path> <mode>
//     f <path> <mode> <sha256>
//     l <path> <target>
//
// One d, f or l line for every folder, regular file and symbolic link below the bundle, except the
// Contents/_CodeSignature folder itself and what it holds. <path> is relative to the bundle folder,
// components joined by "/", none empty, "." or ".."; the lines are in strictly increasing byte order
// of their decoded paths. <mode> is the permission bits as four octal digits ("0755"); set-id and
// sticky bits are never allowed. <sha256> is 64 lower-case hexadecimal digits of the file's bytes.
// <target> is the link's target exactly as stored, which must be relative and stay inside the bundle.
// In <text>, <path> and <target> every byte other than ASCII letters, digits and - . _ ~ / + @ , = :
// is written as "%" and two upper-case hexadecimal digits, and nothing else is, so each value has one
// spelling and no name can hold a field separator or a line break.
struct ManifestEntry {
    enum class Kind { directory, file, link };

    Kind kind = Kind::file;
    std::string path;   // bytes of the file name, as the file system holds them
    unsigned mode = 0;  // permission bits; unused for links
    std::string sha256; // files only
    std::string target; // links only

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
    std::string identifier;
    std::vector<ManifestEntry> entries;

    QByteArray encode() const;
    // Strict: any deviation from the format above, including a second spelling of a value, gives none.
    static std::optional<Manifest> decode(const QByteArray& text);

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr const char* signatureFolder = "Contents/_CodeSignature";
inline constexpr const char* manifestFileName = "Manifest";
inline constexpr const char* signatureFileName = "Signature";

} // namespace Platform::CodeSign
