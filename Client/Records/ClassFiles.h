// The class files of the local cache: "class.xml", "layout.js" and "script.js" in one folder per
// class below the cache root's "Classes" folder, and the "$cache" file that holds the mark of the
// last incremental metadata fetch. A file holds the marker "#encrypted.quor.vane.class#" followed
// by its text enciphered with the fixed file key (Base64 with CR LF after every 76 characters); an
// empty text is an empty file. DataClassFormat.md gives the layout, the folder rule and the mark.
//
// Main thread; nothing here is locked.
#pragma once

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The text in front of the enciphered part of a class file.
inline constexpr const char16_t* kClassFileMarker = u"#encrypted.quor.vane.class#";
// The names of the three class files and of the mark file.
inline constexpr const char16_t* kClassDefinitionFile = u"class.xml";
inline constexpr const char16_t* kClassLayoutFile = u"layout.js";
inline constexpr const char16_t* kClassScriptFile = u"script.js";
inline constexpr const char16_t* kClassMetasMarkFile = u"$cache";

// The content of a class file for a text: empty for an empty text, otherwise the marker and the
// enciphered text.
String EncodeClassFile(StringView AText);
// The text of a class file's content: the marker removed and the rest deciphered; content
// without the marker is the text itself. Raises EConvertError or ECipherError for content that
// does not decipher.
String DecodeClassFile(StringView AContent);

// The folder of all class folders: the cache root and "Classes/".
String ClassesRootFolder();
// A class's folder below the folder of all class folders: its label made safe, "_" and its
// identifier (RecordFolders.h), ending with "/"; the identifier alone when the label maps to
// nothing. Raises EClientError (AClassName, AMethod) when the path does not lie strictly under
// the folder of all class folders.
String ClassFolder(StringView ALabel, StringView AID, StringView AClassName, StringView AMethod);

// Creates the folder with every missing parent; raises EFCreateError naming the folder and the
// reason when it cannot.
void ForceClassFolder(const String& AFolder);

// How long a class file write keeps trying while the file cannot be created. Tests shorten it.
const TFileRetry& ClassFileRetry();
void SetClassFileRetry(const TFileRetry& APolicy);

// Writes the content into the file unless the file already holds exactly that content (then
// nothing at all happens and the answer is false). Otherwise the content goes into a new file
// beside it, which gets the last-write time AModified (a local date-time; a no-date leaves the
// time of writing) and no write bit, and is then renamed over the file (WriteFileIfChanged):
// readers in other runs see the old file or the new one, never a part. Tries again (the
// bounded retry) while the file cannot be put in place, then raises the writer's error.
bool WriteClassFile(const String& APath, StringView AContent, TDateTime AModified);
// The file's content as UTF-8 text; false when the file does not exist or cannot be read.
bool ReadClassFile(const String& APath, String& AContent);
// Deletes the file when it exists (making it writable first); false when it exists afterwards.
bool DeleteClassFile(const String& APath);

// The mark of the last incremental fetch read from "$cache" in AFolder; 0 when the file, the key
// or a readable date-time is missing.
TDateTime ReadClassMetasMark(const String& AFolder);
// Writes the mark (section General, key ClassMetasTime) with an atomic save; false on failure.
bool WriteClassMetasMark(const String& AFolder, TDateTime AMark);

}  // namespace qz
