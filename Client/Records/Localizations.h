// Localized texts: records of a localization class, one per object, text and language. The
// session reads the records of its own language (GetLocalizations, DataClassCatalogues.h) into a
// TLocalizations list, which groups them into one text dictionary per object
// (TObjectLocalization). A text is looked up by its untranslated text; a text without
// translation stays as it is.
//
// Main-thread objects without locks.
#pragma once

#include <cstdint>
#include <map>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/Session.h"

namespace qz {

// The texts of one object, keyed by their untranslated text (compared exactly).
class TObjectLocalization : public TInterfacedObject {
  public:
    TObjectLocalization(const TSessionHandle& ASession, const String& ATextObject)
        : fSession(ASession), fTextObject(ATextObject) {}

    const String& TextObject() const { return fTextObject; }
    // The text stored for ATextId; ATextId itself when there is none.
    String Get(const String& ATextId) const;
    bool Exists(const String& ATextId) const;
    // Stores the text only when ATextId has none yet: the first text wins.
    void Add(const String& ATextId, const String& AText);
    // Stores or replaces.
    void Set(const String& ATextId, const String& AText);
    // Removes; nothing when absent.
    void Remove(const String& ATextId);
    void Clear() { fData.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(fData.size()); }

  private:
    TSessionHandle fSession;
    String fTextObject;
    std::map<String, String> fData;
};

class TLocalizations;

// One localized text; its values are read and written through the positions of the
// localization list it belongs to.
class TLocalization : public TDataRecord {
  public:
    TLocalization(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);

    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TLocalization"; }
    // The data record's defaults, then MUSR the logged-in user and MDAT now (written directly)
    // and VALID false (marked changed).
    void InitDefaultValues() override;

    TLocalizations* Localizations() const;
    String GetTextObject() const;
    void SetTextObject(const String& AValue);
    String GetTextId() const;
    void SetTextId(const String& AValue);
    String GetTextLanguage() const;
    void SetTextLanguage(const String& AValue);
    String GetText() const;
    void SetText(const String& AValue);
    // "T" is true; written as "T" or "F".
    bool GetTextIsValid() const;
    void SetTextIsValid(bool AValue);
    String GetTextModifierID() const;
    // The user of GetTextModifierID among the session's users, looked up once and kept; none
    // when there is no such user.
    Ref<IGrantee> GetTextModifier();
    TDateTime GetTextModificationDate() const;

  private:
    Ref<IGrantee> fTextModifier;
    bool fTextModifierLooked = false;
    using TPosition = std::int32_t (TLocalizations::*)() const;
    // The position of a value: the list's, else the record's own field list.
    std::int32_t At(TPosition AListPosition, const char16_t* AName) const;
    String TextAt(TPosition AListPosition, const char16_t* AName) const;
};

class TLocalizations : public TDataRecords, public ISessionCatalogue {
  public:
    // A list of ADataClass, or (none) of a bootstrap localization class made for it
    // (TDataClass::CreateChickenEggLocalization).
    TLocalizations(const TSessionHandle& ASession, TDataClass* ADataClass, bool ASearchArchive);
    ~TLocalizations() override;

    String ClassName() const override { return u"TLocalizations"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // The generic load, then the dictionaries are filled again from every record in list
    // order: each one the map holds is emptied first and refilled in place (so classes holding
    // it see the new texts); objects not seen before get new ones. A dictionary starts at every
    // record whose TEXTOBJ differs, ignoring case, from the one that started the current
    // dictionary.
    void Load(IData* AData) override;

    TLocalization* Get(std::int32_t AIndex) const { return TRecords::Get<TLocalization>(AIndex); }
    // The first record whose TEXTOBJ and TEXTID equal the texts, compared with case.
    TLocalization* Get(const String& AClass, const String& ATextId) const;
    // The dictionary of the object; a new empty one, kept, when the map has none.
    Ref<TObjectLocalization> ForObject(const String& AKey);

    std::int32_t TextLanguagePosition() const { return fidx_TextLanguage; }
    std::int32_t TextObjectPosition() const { return fidx_TextObject; }
    std::int32_t TextIdPosition() const { return fidx_TextId; }
    std::int32_t TextPosition() const { return fidx_Text; }
    std::int32_t TextIsValidPosition() const { return fidx_TextIsValid; }
    std::int32_t TextModifierIDPosition() const { return fidx_TextModifierID; }
    std::int32_t TextModificationDatePosition() const { return fidx_TextModificationDate; }

    // ---- ISessionCatalogue ----
    void MakeWrappersWeak() override { JSMakeWeak(true); }

  private:
    // The list counts its class, so a bootstrap made for it lives as long as the list.
    TLocalizations(const Ref<TDataClass>& ADataClass, const TSessionHandle& ASession,
                   bool ASearchArchive);
    void FillDictionaries();

    std::map<String, Ref<TObjectLocalization>> fClasses;
    std::int32_t fidx_TextLanguage = -1;
    std::int32_t fidx_TextObject = -1;
    std::int32_t fidx_TextId = -1;
    std::int32_t fidx_Text = -1;
    std::int32_t fidx_TextIsValid = -1;
    std::int32_t fidx_TextModifierID = -1;
    std::int32_t fidx_TextModificationDate = -1;
};

}  // namespace qz
