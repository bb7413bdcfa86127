#pragma once
// Families of files by their name's extension, for the file list's filter: pictures,
// documents, video, audio and archives; everything else is "other".

#include <QString>

namespace corvello::ui {

enum class FileKind : int { Pictures = 0, Documents, Video, Audio, Archives, Other };
inline constexpr int kFileKindCount = 6;

// The family of a file name (its part after the last dot, any letter case); a name without an
// extension, or with one no family holds, is Other.
FileKind fileKindOf(const QString& name);
// "Pictures", "Documents", "Video", "Audio", "Archives", "Other files".
QString fileKindName(FileKind kind);
// The extensions of a family, for the filter's tooltip ("jpg, jpeg, png, ...").
QString fileKindExtensions(FileKind kind);

}  // namespace corvello::ui
