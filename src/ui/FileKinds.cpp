/*
 * Sorts file names into five families by the text after their last dot, for the file list's
 * filter, and gives each family's display name and extension list. The same static extension lists
 * feed both the lookup table, built once on the first call of fileKindOf, and the tooltip text, so
 * what the filter matches and what the tooltip lists come from one source. A name that fits no
 * list is Other.
 */
#include "ui/FileKinds.h"

#include <QHash>
#include <QStringList>

namespace corvello::ui {

namespace {

// The extensions of each family, lower case, without the dot.
const QStringList& extensions(FileKind kind) {
    static const QStringList pictures{"jpg",  "jpeg", "jpe", "jfif", "png", "gif", "bmp", "tif", "tiff", "webp",
                                      "heic", "heif", "avif", "ico", "svg", "psd", "tga", "dng", "cr2",  "cr3",
                                      "nef",  "arw",  "orf", "rw2", "raf", "pcx", "xcf"};
    static const QStringList documents{"pdf", "doc", "docx", "odt", "rtf", "txt", "md",  "xls", "xlsx", "ods", "csv",
                                       "ppt", "pptx", "odp", "pages", "numbers", "key", "epub", "tex", "wpd", "wps",
                                       "html", "htm", "xml", "json", "eml", "msg", "one", "vsd", "vsdx", "xps"};
    static const QStringList video{"mp4", "m4v", "mov", "avi", "mkv", "wmv", "flv",  "webm", "mpg", "mpeg",
                                   "mpe", "3gp", "3g2", "mts", "m2ts", "ts", "vob", "ogv",  "asf", "rm", "rmvb"};
    static const QStringList audio{"mp3", "wav", "flac", "aac", "m4a", "ogg", "oga", "opus", "wma",
                                   "aif", "aiff", "mid", "midi", "amr", "ape", "wv",  "au",   "ra"};
    static const QStringList archives{"zip", "rar", "7z",  "tar", "gz",  "tgz", "bz2", "tbz2", "xz", "txz",
                                      "zst", "lz",  "lzma", "cab", "iso", "arj", "dmg", "jar",  "apk", "cpio"};
    // Other has no list of its own. It gets an empty one, so the loop that builds the lookup table
    // adds nothing for it, and its tooltip is written separately.
    static const QStringList none;
    switch (kind) {
        case FileKind::Pictures: return pictures;
        case FileKind::Documents: return documents;
        case FileKind::Video: return video;
        case FileKind::Audio: return audio;
        case FileKind::Archives: return archives;
        case FileKind::Other: break;
    }
    return none;
}

}  // namespace

FileKind fileKindOf(const QString& name) {
    // Built on the first call and kept for the program's life, mapping every listed extension to
    // its family. An unknown extension misses the table. If an extension stood in two lists, the
    // later family would win, because insert replaces the earlier value.
    static const QHash<QString, FileKind> byExtension = [] {
        QHash<QString, FileKind> map;
        for (int k = 0; k < kFileKindCount; ++k)
            for (const QString& e : extensions(static_cast<FileKind>(k))) map.insert(e, static_cast<FileKind>(k));
        return map;
    }();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that is all extension (".profile") has none; trailing blanks are not part of it.
    if (dot <= 0) return FileKind::Other;
    // Example: "Photo.JPG " has its dot at 5, which gives "JPG ", then "jpg", then Pictures.
    // "backup.tar.gz" takes only "gz", so Archives. "name." gives an empty extension, so Other.
    const QString extension = name.mid(dot + 1).trimmed().toLower();
    return byExtension.value(extension, FileKind::Other);
}

QString fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::Pictures: return QStringLiteral("Pictures");
        case FileKind::Documents: return QStringLiteral("Documents");
        case FileKind::Video: return QStringLiteral("Video");
        case FileKind::Audio: return QStringLiteral("Audio");
        case FileKind::Archives: return QStringLiteral("Archives");
        case FileKind::Other: break;
    }
    // Reached for Other and for any value outside the enum.
    return QStringLiteral("Other files");
}

QString fileKindExtensions(FileKind kind) {
    if (kind == FileKind::Other) return QStringLiteral("Files of no family above");
    return extensions(kind).join(QStringLiteral(", "));
}

}  // namespace corvello::ui
