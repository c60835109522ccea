// Signers and converters: server-stored script applications placed under the applications
// "00000000000000000000000000100035" (signers, one per file type: the class part of the NAME)
// and "00000000000000000000000000100036" (converters, one per input type). Each module exports a
// class with a static asynchronous `sign(fin, fout, cert)`, or a static `formats` and an
// asynchronous `convert(fin, fout, format)`. The templates that import them are fixed texts; the
// application's NAME goes into them only after the launch name check.
//
// Main-thread objects without locks, like every record. SignersFormat.md beside this file gives
// the templates and the choices made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Client/Applications/Application.h"

namespace qz {

class TDataRecord;

// What a signer or converter reports when its script settles.
using TScriptDone = std::function<void()>;
using TScriptFailed = std::function<void(const String& AMessage)>;

// The signer's script text for an application NAME (four lines, no final line feed), after the
// name check.
String SignerScriptText(const String& AName);
// The converter's formats and conversion texts for an application NAME, after the name check.
String ConverterFormatsScriptText(const String& AName);
String ConverterScriptText(const String& AName);

// Types compared as signers and converters compare them: leading "." removed from both, ASCII
// case ignored.
bool SameFileType(const String& A, const String& B);

class TSigner : public TApplication {
  public:
    using TApplication::TApplication;
    String ClassName() const override { return u"TSigner"; }
    Ref<TRecord> CreateRecord() override;

    // The file type it signs: the class part of its NAME.
    String FileType() { return GetAppClassName(); }
    // Runs the signer's `sign(fin, fout, cert)`; ADone or AFailed runs once it settles. Raises
    // "Signer %s either does not have index.mjs file, or user has insufficient rights to access
    // it." without an entry file, and the name check's error for a NAME that cannot go into
    // script text.
    void Sign(const String& AFileIn, const String& AFileOut, TDataRecord* ACert, TScriptDone ADone,
              TScriptFailed AFailed);
};

class TSigners : public TApplications {
  public:
    TSigners(const TSessionHandle& ASession, TDataClass* AAppClass);
    String ClassName() const override { return u"TSigners"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;

    TSigner* Get(std::int32_t AIndex) const { return TRecords::Get<TSigner>(AIndex); }
    // The first signer whose type equals AFileType (SameFileType); none otherwise.
    TSigner* GetByFileType(const String& AFileType) const;
};

// One output format a converter offers.
struct TConverterFormat {
    String Format;
    String Label;
};

class TConverter : public TApplication {
  public:
    using TApplication::TApplication;
    String ClassName() const override { return u"TConverter"; }
    Ref<TRecord> CreateRecord() override;

    String InFormat() { return GetAppClassName(); }
    // The formats, loaded when none are held (so a converter without formats asks each time).
    const std::vector<TConverterFormat>& OutFormats();
    // Evaluates the formats script and waits for it. A value that is neither empty, null nor an
    // array raises "formats handler must return array of { name: <text>, ext: <text> }
    // objects."; elements that are no objects stay empty entries.
    void LoadFormats();
    // Runs the converter's `convert(fin, fout, format)`; as TSigner::Sign, with the text
    // "Converter %s either does not have index.mjs file, or user has insufficient rights to
    // access it.".
    void Convert(const String& AFileIn, const String& AFileOut, const String& AFormat,
                 TScriptDone ADone, TScriptFailed AFailed);

  private:
    std::vector<TConverterFormat> fOutFormats;
};

class TConverters : public TApplications {
  public:
    TConverters(const TSessionHandle& ASession, TDataClass* AAppClass);
    String ClassName() const override { return u"TConverters"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;

    TConverter* Get(std::int32_t AIndex) const { return TRecords::Get<TConverter>(AIndex); }
    // Every converter whose input type equals the format, in list order.
    std::vector<TConverter*> GetByInFormat(const String& AInFormat) const;
    // For each converter in order, for each given format in order, the converter once per
    // match: a converter matching two formats is listed twice.
    std::vector<TConverter*> GetByInFormats(const std::vector<String>& AInFormats) const;
};

}  // namespace qz
